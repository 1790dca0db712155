#include "core/transport/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace kemor::core::transport {

const base::Error ErrReadTimeout = base::Error::Sentinel("read timeout");
const base::Error ErrFrameTimeout = base::Error::Sentinel("frame not finished in time");

namespace {
// write() on a pipe whose reader has gone raises SIGPIPE; block it for this call so the caller gets EPIPE,
// and take the pending signal back unless it was blocked already (then it belongs to whoever routes it).
ssize_t PipeWrite(int fd, std::string_view data) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data.data(), data.size());
  int saved = errno;
  if (n < 0 && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}
}  // namespace

FdStream::FdStream(int readFd, int writeFd, bool owns) : readFd_(readFd), writeFd_(writeFd), owns_(owns) {
  struct stat st {};
  isSocket_ = fstat(writeFd_, &st) == 0 && S_ISSOCK(st.st_mode);
  struct stat rst {};
  // Close shuts such a socket down, which ends a receive blocked on it
  wokenByShutdown_ = isSocket_ && (readFd_ == writeFd_ || (fstat(readFd_, &rst) == 0 && S_ISSOCK(rst.st_mode)));
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // one descriptor per stream for the wake-up
}

FdStream::~FdStream() {
  Close();
  std::lock_guard lock(closeMu_);
  if (owns_) {
    ::close(readFd_);
    if (writeFd_ != readFd_) ::close(writeFd_);
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

base::Result<size_t> FdStream::Read(char* buf, size_t n) { return ReadUntil(buf, n, std::nullopt); }

base::Result<size_t> FdStream::Read(char* buf, size_t n, std::chrono::steady_clock::time_point deadline) {
  return ReadUntil(buf, n, deadline);
}

base::Result<size_t> FdStream::ReadUntil(char* buf, size_t n, std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    if (closed_.load()) return size_t{0};
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return base::Fail(ErrReadTimeout);
      wait = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    // Waiting in poll rather than in a blocking receive: a receive wakes for every event of the socket,
    // such as the peer taking our last reply, while poll wakes for input only. Close shuts a socket down,
    // which ends the poll; other descriptors are woken through the eventfd.
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, wake_ >= 0 && !wokenByShutdown_ ? 2 : 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Failf("poll: {}", std::strerror(errno));
    }
    if (r == 0) continue;  // the deadline is checked above
    if (closed_.load() || (fds[1].revents != 0)) return size_t{0};
    ssize_t got = ::read(readFd_, buf, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return size_t{0};
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ECONNRESET) return size_t{0};
    return base::Failf("read: {}", std::strerror(errno));
  }
}

base::Status FdStream::WriteAll(std::string_view data) { return Write(data, std::nullopt); }

base::Status FdStream::WriteAll(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  return Write(data, deadline);
}

base::Status FdStream::Write(std::string_view data, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // a socket takes a small frame at once: try before polling
  bool tryFirst = isSocket_ && deadline.has_value();
  while (!data.empty()) {
    if (closed_.load()) return base::Failf("write on a closed stream");
    size_t chunk = data.size();
    if (deadline && !std::exchange(tryFirst, false)) {
      // wait until the descriptor takes bytes, so that the write below cannot block past the deadline
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return base::Failf("i/o timeout");
      pollfd p{writeFd_, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return base::Failf("poll: {}", std::strerror(errno));
      if (r == 0) return base::Failf("i/o timeout");
      // a writable pipe takes this much at once without blocking
      if (!isSocket_) chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    ssize_t n = isSocket_ ? ::send(writeFd_, data.data(), chunk, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0))
                          : PipeWrite(writeFd_, data.substr(0, chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (deadline) continue;  // polled again with what is left of the time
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
  if (wake_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_, &one, sizeof(one));
  }
  // Descriptors are closed by the destructor, once no reader can still be polling them.
  if (isSocket_) ::shutdown(readFd_, SHUT_RDWR);
}

base::Result<size_t> FrameReader::Fill(char* buf, size_t n) {
  if (!frameDeadline_) return stream_.Read(buf, n);
  auto got = stream_.Read(buf, n, *frameDeadline_);
  if (!got && got.error().Is(ErrReadTimeout)) {
    return base::Fail(ErrFrameTimeout.Wrap(fmt::format("no whole frame within {} ms", frameTimeout_.count())));
  }
  return got;
}

base::Result<int> FrameReader::Byte() {
  if (pos_ == len_) {
    auto n = Fill(buf_, sizeof(buf_));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return -1;
    pos_ = 0;
    len_ = *n;
  }
  // the frame's clock starts with its first byte
  if (!frameDeadline_ && frameTimeout_.count() > 0) frameDeadline_ = std::chrono::steady_clock::now() + frameTimeout_;
  return static_cast<unsigned char>(buf_[pos_++]);
}

base::Result<std::optional<std::string>> FrameReader::Line(bool firstOfBlock) {
  constexpr size_t kMaxHeaderLine = 64 * 1024;
  const bool strict = headers_ == Headers::Strict;
  std::string line;
  for (;;) {
    auto b = Byte();
    if (!b) return base::Fail(b.error());
    if (*b < 0) {
      if (firstOfBlock && line.empty()) return std::optional<std::string>();  // clean end between frames
      return base::Fail(strict ? "unexpected end of stream in a frame header" : "EOF");
    }
    if (*b == '\n') {
      if (strict) return base::Failf("frame header line does not end in CR LF");
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (*b == '\r' && strict) {
      auto lf = Byte();
      if (!lf) return base::Fail(lf.error());
      if (*lf != '\n') return base::Failf("frame header line does not end in CR LF");
      return std::optional<std::string>(std::move(line));
    }
    line.push_back(static_cast<char>(*b));
    if (line.size() > kMaxHeaderLine) return base::Failf("frame header line too long");
  }
}

base::Result<std::optional<uint64_t>> FrameReader::Length(const std::string& line) const {
  if (headers_ == Headers::Strict) {
    constexpr std::string_view kHeader = "Content-Length: ";
    if (line.compare(0, kHeader.size(), kHeader) != 0) return std::optional<uint64_t>();
    std::string_view v(line);
    v.remove_prefix(kHeader.size());
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    uint32_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || v.empty()) {
      return base::Failf("failed parsing Content-Length: {}", v);
    }
    return std::optional<uint64_t>(n);
  }
  // "Content-Length:", spaces, a signed decimal number (saturating), then anything
  constexpr std::string_view kHeader = "Content-Length:";
  if (line.compare(0, kHeader.size(), kHeader) != 0) return std::optional<uint64_t>();
  size_t i = kHeader.size();
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return std::optional<uint64_t>();
  constexpr uint64_t kCap = INT64_MAX;
  uint64_t n = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    n = n > kCap / 10 ? kCap : std::min<uint64_t>(n * 10 + static_cast<uint64_t>(line[i] - '0'), kCap);
  }
  return std::optional<uint64_t>(negative ? 0 : n);
}

base::Result<std::optional<uint64_t>> FrameReader::ReadHeader() {
  frameDeadline_.reset();
  std::optional<uint64_t> length;
  constexpr int kMaxHeaderLines = 64;
  for (int lines = 0;; ++lines) {
    if (lines == kMaxHeaderLines) return base::Failf("frame header has more than {} lines", kMaxHeaderLines);
    auto line = Line(lines == 0);
    if (!line) return base::Fail(line.error());
    if (!*line) return std::optional<uint64_t>();
    if ((*line)->empty()) break;
    auto n = Length(**line);
    if (!n) return base::Fail(n.error());
    if (*n && length && headers_ == Headers::Strict) return base::Failf("duplicate Content-Length header");
    if (*n) length = *n;
  }
  return std::optional<uint64_t>(length.value_or(0));
}

base::Result<std::string> FrameReader::ReadBody(uint64_t n) {
  // A small body gets one allocation; a larger one grows (doubling) as its bytes arrive, so a false length
  // costs no more memory than twice the bytes sent.
  constexpr uint64_t kFirstAllocation = 1u << 20;
  std::string body;
  body.resize(std::min(n, kFirstAllocation));
  size_t filled = std::min<size_t>(len_ - pos_, body.size());
  std::memcpy(body.data(), buf_ + pos_, filled);
  pos_ += filled;
  while (filled < n) {
    if (filled == body.size()) body.resize(std::min<uint64_t>(n, uint64_t{body.size()} * 2));
    auto got = Fill(body.data() + filled, body.size() - filled);
    if (!got) return base::Fail(got.error());
    if (*got == 0) {
      if (headers_ == Headers::Strict) return base::Failf("unexpected end of stream in a frame body");
      return base::Fail(filled == 0 ? "EOF" : "unexpected EOF");
    }
    filled += *got;
  }
  return body;
}

base::Result<std::optional<std::string>> FrameReader::Next() {
  auto length = ReadHeader();
  if (!length) return base::Fail(length.error());
  if (!*length) return std::optional<std::string>();
  if (**length == 0) return base::Failf("no Content-Length header");
  if (**length > maxFrame_) return base::Failf("frame of {} bytes exceeds the limit of {} bytes", **length, maxFrame_);
  auto body = ReadBody(**length);
  frameDeadline_.reset();
  if (!body) return base::Fail(body.error());
  return std::optional<std::string>(std::move(*body));
}

}  // namespace kemor::core::transport
