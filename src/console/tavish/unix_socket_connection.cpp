#include "console/tavish/unix_socket_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/transport/wire.h"

namespace kemor::console::tavish {

namespace {

base::Error SysError(int err) { return base::Error(std::strerror(err)); }

}  // namespace

std::string Frame(std::string_view body) { return core::transport::AddJsonrpcHeader(body); }

UnixSocketConnection::UnixSocketConnection(int fd) : fd_(fd) {}

UnixSocketConnection::~UnixSocketConnection() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::shared_ptr<UnixSocketConnection>> UnixSocketConnection::Dial(const std::string& path,
                                                                              std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return base::Failf("dial unix {}: invalid argument", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(SysError(errno).Wrap(fmt::format("dial unix {}", path)));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      ::close(fd);
      return base::Failf("dial unix {}: i/o timeout", path);
    }
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    rc = soerr == 0 ? 0 : -1;
    errno = soerr;
  }
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(SysError(err).Wrap(fmt::format("dial unix {}", path)));
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_shared<UnixSocketConnection>(fd);
}

base::Status UnixSocketConnection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return base::Fail("i/o timeout");
      return base::Fail(SysError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

base::Status UnixSocketConnection::WriteMessage(int /*messageType*/, std::string_view framed) {
  std::lock_guard lock(mu_);
  if (auto st = WriteAll(framed); !st) return base::Fail(st.error().Wrap("failed to write to unix socket"));
  return base::Ok();
}

base::Status UnixSocketConnection::Ping(std::chrono::milliseconds timeout) {
  static constexpr std::string_view kPing = R"({"jsonrpc":"2.0","method":"$/ping"})";
  std::lock_guard lock(mu_);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    return base::Fail(SysError(errno).Wrap("failed to set write deadline"));
  }
  auto st = WriteAll(Frame(kPing));
  timeval zero{};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &zero, sizeof(zero));
  if (!st) return base::Fail(st.error().Wrap("ping write failed"));
  return base::Ok();
}

void UnixSocketConnection::Close() { ::shutdown(fd_, SHUT_RDWR); }

base::Status UnixSocketConnection::Fill() {
  if (rpos_ > 0) {
    rbuf_.erase(0, rpos_);
    rpos_ = 0;
  }
  char buf[kBufferSize];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(SysError(errno));
    if (n == 0) return base::Fail("EOF");
    rbuf_.append(buf, static_cast<size_t>(n));
    return base::Ok();
  }
}

base::Result<std::string> UnixSocketConnection::ReadLine() {
  for (;;) {
    auto nl = rbuf_.find('\n', rpos_);
    if (nl != std::string::npos) {
      std::string line = rbuf_.substr(rpos_, nl + 1 - rpos_);
      rpos_ = nl + 1;
      return line;
    }
    if (auto st = Fill(); !st) return base::Fail(st.error());
  }
}

base::Status UnixSocketConnection::ReadFull(size_t n, std::string& out) {
  while (rbuf_.size() - rpos_ < n) {
    if (auto st = Fill(); !st) {
      if (st.error().String() == "EOF" && rbuf_.size() > rpos_) return base::Fail("unexpected EOF");
      return st;
    }
  }
  out = rbuf_.substr(rpos_, n);
  rpos_ += n;
  if (rpos_ == rbuf_.size()) {
    rbuf_.clear();
    rpos_ = 0;
  }
  return base::Ok();
}

base::Result<std::string> UnixSocketConnection::ReadMessage() {
  long long length = -1;
  bool any = false;
  for (;;) {
    auto line = ReadLine();
    if (!line) return base::Fail(line.error().Wrap("failed to read from unix socket"));
    if (*line == "\n" || *line == "\r\n") break;
    long long v = 0;
    char tail = 0;
    // "Content-Length: %d": the number may be followed by anything (the line end included)
    if (std::sscanf(line->c_str(), "Content-Length: %lld%c", &v, &tail) >= 1) {
      length = v;
      any = true;
    }
  }
  if (!any || length <= 0) return base::Fail("no content-length header found");
  std::string body;
  if (auto st = ReadFull(static_cast<size_t>(length), body); !st) return base::Fail(st.error().Wrap("failed to read message body"));
  return body;
}

}  // namespace kemor::console::tavish
