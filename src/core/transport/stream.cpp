#include "core/transport/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace kemor::core::transport {

FdStream::FdStream(int readFd, int writeFd, bool owns) : readFd_(readFd), writeFd_(writeFd), owns_(owns) {
  struct stat st {};
  isSocket_ = fstat(writeFd_, &st) == 0 && S_ISSOCK(st.st_mode);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

FdStream::~FdStream() {
  Close();
  std::lock_guard lock(closeMu_);
  if (owns_) {
    ::close(readFd_);
    if (writeFd_ != readFd_) ::close(writeFd_);
  }
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

base::Result<size_t> FdStream::Read(char* buf, size_t n) {
  for (;;) {
    if (closed_.load()) return size_t{0};
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Failf("poll: {}", std::strerror(errno));
    }
    if (closed_.load() || (fds[1].revents != 0)) return size_t{0};
    ssize_t got = ::read(readFd_, buf, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return size_t{0};
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ECONNRESET) return size_t{0};
    return base::Failf("read: {}", std::strerror(errno));
  }
}

base::Status FdStream::WriteAll(std::string_view data) {
  while (!data.empty()) {
    if (closed_.load()) return base::Failf("write on a closed stream");
    ssize_t n = isSocket_ ? ::send(writeFd_, data.data(), data.size(), MSG_NOSIGNAL) : ::write(writeFd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{writeFd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return base::Failf("write: {}", std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

void FdStream::Close() {
  std::lock_guard lock(closeMu_);
  if (closed_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto w = ::write(wake_[1], &c, 1);
  }
  // Descriptors are closed by the destructor, once no reader can still be polling them.
  if (isSocket_) ::shutdown(readFd_, SHUT_RDWR);
}

base::Result<int> FrameReader::Byte() {
  if (pos_ == len_) {
    auto n = stream_.Read(buf_, sizeof(buf_));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return -1;
    pos_ = 0;
    len_ = *n;
  }
  return static_cast<unsigned char>(buf_[pos_++]);
}

base::Result<std::optional<std::string>> FrameReader::Next() {
  constexpr std::string_view kHeader = "Content-Length: ";
  constexpr size_t kMaxHeaderLine = 64 * 1024;
  std::optional<uint64_t> length;
  bool first = true;
  for (;;) {
    std::string line;
    for (;;) {
      auto b = Byte();
      if (!b) return base::Fail(b.error());
      if (*b < 0) {
        if (first && line.empty()) return std::optional<std::string>();  // clean end between frames
        return base::Failf("unexpected end of stream in a frame header");
      }
      if (*b == '\n') return base::Failf("frame header line does not end in CR LF");
      line.push_back(static_cast<char>(*b));
      if (*b == '\r') break;
      if (line.size() > kMaxHeaderLine) return base::Failf("frame header line too long");
    }
    first = false;
    auto lf = Byte();
    if (!lf) return base::Fail(lf.error());
    if (*lf != '\n') return base::Failf("frame header line does not end in CR LF");
    line.pop_back();  // the CR
    if (line.empty()) break;
    if (line.compare(0, kHeader.size(), kHeader) == 0) {
      std::string_view v(line);
      v.remove_prefix(kHeader.size());
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
      uint32_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || p != v.data() + v.size() || v.empty()) {
        return base::Failf("failed parsing Content-Length: {}", v);
      }
      length = n;
    }
  }
  if (!length || *length == 0) return base::Failf("no Content-Length header");
  if (*length > maxFrame_) return base::Failf("frame of {} bytes exceeds the limit of {} bytes", *length, maxFrame_);
  std::string body;
  body.resize(*length);
  size_t have = 0;
  // drain what is buffered, then read the rest straight into the body
  size_t buffered = std::min(len_ - pos_, body.size());
  std::memcpy(body.data(), buf_ + pos_, buffered);
  pos_ += buffered;
  have = buffered;
  while (have < body.size()) {
    auto n = stream_.Read(body.data() + have, body.size() - have);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Failf("unexpected end of stream in a frame body");
    have += *n;
  }
  return std::optional<std::string>(std::move(body));
}

}  // namespace kemor::core::transport
