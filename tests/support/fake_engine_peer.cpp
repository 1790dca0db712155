#include "support/fake_engine_peer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/jsonrpc_framing.h"

namespace kemor::testing {

FakeEnginePeer::FakeEnginePeer(std::string socketPath) : path_(std::move(socketPath)) {}

FakeEnginePeer::~FakeEnginePeer() { Stop(); }

base::Status FakeEnginePeer::Start() { return ResumeAccepting(); }

base::Status FakeEnginePeer::ResumeAccepting() {
  ::unlink(path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(std::string(std::strerror(errno)));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(addr.sun_path)) {
    ::close(fd);
    return base::Fail("socket path too long");
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    return base::Fail(err);
  }
  std::lock_guard lock(mu_);
  listenFd_ = fd;
  threads_.emplace_back([this, fd] { AcceptLoop(fd); });
  return base::Ok();
}

void FakeEnginePeer::StopAccepting() {
  std::lock_guard lock(mu_);
  if (listenFd_ >= 0) {
    ::shutdown(listenFd_, SHUT_RDWR);
    listenFd_ = -1;
  }
  ::unlink(path_.c_str());
}

void FakeEnginePeer::AcceptLoop(int listenFd) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::lock_guard lock(mu_);
    int number = ++connections_;
    currentFd_ = fd;
    fds_.push_back(fd);
    threads_.emplace_back([this, fd, number] { ReadLoop(fd, number); });
    cv_.notify_all();
  }
  ::close(listenFd);
}

void FakeEnginePeer::ReadLoop(int fd, int number) {
  FrameDecoder dec;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    dec.Feed(std::string_view(buf, static_cast<size_t>(n)));
    for (;;) {
      auto body = dec.Next();
      if (!body || !*body) break;
      Received r;
      r.connection = number;
      r.raw = **body;
      r.message = nlohmann::json::parse(r.raw, nullptr, false);
      std::lock_guard lock(mu_);
      messages_.push_back(std::move(r));
      cv_.notify_all();
    }
  }
}

void FakeEnginePeer::DropConnection() {
  std::lock_guard lock(mu_);
  if (currentFd_ >= 0) {
    ::shutdown(currentFd_, SHUT_RDWR);
    currentFd_ = -1;
  }
}

base::Status FakeEnginePeer::SendRaw(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (currentFd_ < 0) return base::Fail("no connection");
  while (!bytes.empty()) {
    ssize_t n = ::send(currentFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

base::Status FakeEnginePeer::Send(const nlohmann::json& message) { return SendRaw(EncodeFrame(message.dump())); }

void FakeEnginePeer::Stop() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
      listenFd_ = -1;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
  }
  std::lock_guard lock(mu_);
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  currentFd_ = -1;
  ::unlink(path_.c_str());
}

int FakeEnginePeer::Connections() {
  std::lock_guard lock(mu_);
  return connections_;
}

std::vector<FakeEnginePeer::Received> FakeEnginePeer::Messages() {
  std::lock_guard lock(mu_);
  return messages_;
}

bool FakeEnginePeer::WaitFor(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return pred(messages_); });
}

std::vector<FakeEnginePeer::Received> FakeEnginePeer::WithMethod(const std::string& method) {
  std::lock_guard lock(mu_);
  std::vector<Received> out;
  for (const auto& m : messages_) {
    if (m.message.is_object() && m.message.value("method", "") == method) out.push_back(m);
  }
  return out;
}

}  // namespace kemor::testing
