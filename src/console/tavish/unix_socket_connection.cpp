#include "console/tavish/unix_socket_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/transport/wire.h"

namespace kemor::console::tavish {

namespace transport = ::kemor::core::transport;

namespace {

base::Error DialError(int err) { return base::Error(std::strerror(err)); }

}  // namespace

UnixSocketConnection::UnixSocketConnection(int fd)
    : stream_(fd, fd, true), reader_(stream_, transport::FrameReader::kMaxFrame, transport::FrameReader::Headers::Lenient) {}

base::Result<std::shared_ptr<UnixSocketConnection>> UnixSocketConnection::Dial(const std::string& path,
                                                                              std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return base::Failf("dial unix {}: invalid argument", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(DialError(errno).Wrap(fmt::format("dial unix {}", path)));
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
    return base::Fail(DialError(err).Wrap(fmt::format("dial unix {}", path)));
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_shared<UnixSocketConnection>(fd);
}

base::Status UnixSocketConnection::WriteMessage(std::string_view body) {
  std::string frame = transport::AddJsonrpcHeader(body);
  std::lock_guard lock(writeMu_);
  if (auto st = stream_.WriteAll(frame); !st) return base::Fail(st.error().Wrap("failed to write to unix socket"));
  return base::Ok();
}

base::Status UnixSocketConnection::Ping(std::chrono::milliseconds timeout) {
  static const std::string kPing =
      transport::AddJsonrpcHeader(transport::EncodeNotification(transport::Dialect::IPC, "$/ping", std::nullopt));
  std::lock_guard lock(writeMu_);
  if (auto st = stream_.WriteAll(kPing, std::chrono::steady_clock::now() + timeout); !st) {
    return base::Fail(st.error().Wrap("ping write failed"));
  }
  return base::Ok();
}

void UnixSocketConnection::Close() { stream_.Close(); }

base::Result<std::string> UnixSocketConnection::ReadMessage() {
  auto length = reader_.ReadHeader();
  if (!length) return base::Fail(length.error().Wrap("failed to read from unix socket"));
  if (!*length) return base::Fail(base::Error("EOF").Wrap("failed to read from unix socket"));
  if (**length == 0) return base::Fail("no content-length header found");
  auto body = reader_.ReadBody(**length);
  if (!body) return base::Fail(body.error().Wrap("failed to read message body"));
  return std::move(*body);
}

}  // namespace kemor::console::tavish
