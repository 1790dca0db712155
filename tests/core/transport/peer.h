#pragma once
// A tiny framed JSON-RPC peer over a descriptor, for driving the servers from the other end.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace kemor::core::transport::testing {

class Peer {
 public:
  Peer(int readFd, int writeFd) : rfd_(readFd), wfd_(writeFd) {}
  ~Peer() { Close(); }

  static std::optional<Peer*> Dial(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return new Peer(fd, fd);
  }

  void SendRaw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(wfd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        // a pipe: keep a closed reader from raising SIGPIPE in the test process
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old);
        n = ::write(wfd_, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EPIPE && !sigismember(&old, SIGPIPE)) {
          timespec zero{0, 0};
          sigtimedwait(&set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
      }
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  void Send(const std::string& body) { SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body); }
  void Send(const nlohmann::json& j) { Send(j.dump()); }

  // Sends a request and returns its reply, passing over what else arrives; nullopt on time-out.
  std::optional<nlohmann::json> Request(int id, const std::string& method, nlohmann::json params,
                                        std::chrono::milliseconds limit) {
    Send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      auto m = Recv(limit);
      if (!m) return std::nullopt;
      if (m->contains("id") && (*m)["id"] == id && !m->contains("method")) return m;
    }
  }

  // The next frame body, or nullopt on time-out or end of stream.
  std::optional<std::string> RecvBody(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    for (;;) {
      auto hdr = buf_.find("\r\n\r\n");
      if (hdr != std::string::npos) {
        auto pos = buf_.find("Content-Length: ");
        size_t len = std::stoul(buf_.substr(pos + 16, hdr - pos - 16));
        if (buf_.size() >= hdr + 4 + len) {
          std::string body = buf_.substr(hdr + 4, len);
          buf_.erase(0, hdr + 4 + len);
          return body;
        }
      }
      if (!Fill(limit)) return std::nullopt;
    }
  }
  std::optional<nlohmann::json> Recv(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto b = RecvBody(limit);
    if (!b) return std::nullopt;
    return nlohmann::json::parse(*b);
  }
  // True when the other side has closed (reads hit the end) within the limit.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eof_) return true;
      Fill(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    }
    return eof_;
  }
  void Close() {
    if (rfd_ >= 0) ::close(rfd_);
    if (wfd_ >= 0 && wfd_ != rfd_) ::close(wfd_);
    rfd_ = wfd_ = -1;
  }
  void CloseWrite() {
    if (wfd_ != rfd_) {
      ::close(wfd_);
      wfd_ = -1;
    } else {
      ::shutdown(wfd_, SHUT_WR);
    }
  }

 private:
  bool Fill(std::chrono::milliseconds limit) {
    if (eof_) return false;
    pollfd p{rfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::read(rfd_, tmp, sizeof(tmp));
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int rfd_;
  int wfd_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace kemor::core::transport::testing
