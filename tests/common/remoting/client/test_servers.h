#pragma once
// Loopback servers for the HTTP client tests: a small HTTP/1.1 server, a forward HTTP proxy (plain
// forwarding and CONNECT tunnels) and a SOCKS5 proxy (RFC 1928, user/password per RFC 1929).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kemor::testing_servers {

inline bool SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

inline bool RecvExact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline int ConnectTcp(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes.
inline void Relay(int a, int b) {
  char buf[16384];
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(p, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
      }
    }
  }
}

// Accepts on 127.0.0.1 (port chosen by the OS) and serves each connection on its own thread.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackListener() { Stop(); }
  void Stop() {
    if (stopped_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    accept_thread_.join();
    ::close(fd_);
    std::vector<std::thread> ts;
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++accepted_;
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      threads_.emplace_back([this, c] {
        serve_(c);
        std::lock_guard l(mu_);
        std::erase(conns_, c);
        ::close(c);
      });
    }
  }
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

struct HttpMessage {
  std::string start_line;  // "GET /x HTTP/1.1"
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
    }
    return "";
  }
};

// Reads one request head and its Content-Length body; `pending` keeps bytes read past it.
inline std::optional<HttpMessage> ReadRequest(int fd, std::string& pending) {
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<size_t>(n));
  }
  HttpMessage m;
  std::string head = pending.substr(0, end);
  pending.erase(0, end + 4);
  size_t pos = head.find("\r\n");
  m.start_line = head.substr(0, pos);
  size_t sp1 = m.start_line.find(' '), sp2 = m.start_line.rfind(' ');
  m.method = m.start_line.substr(0, sp1);
  m.target = m.start_line.substr(sp1 + 1, sp2 - sp1 - 1);
  while (pos != std::string::npos && pos < head.size()) {
    size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    if (size_t c = line.find(':'); c != std::string::npos) {
      size_t v = line.find_first_not_of(' ', c + 1);
      m.headers.emplace_back(line.substr(0, c), v == std::string::npos ? "" : line.substr(v));
    }
    pos = next;
  }
  size_t len = std::strtoul(m.Header("Content-Length").c_str(), nullptr, 10);
  while (pending.size() < len) {
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<size_t>(n));
  }
  m.body = pending.substr(0, len);
  pending.erase(0, len);
  return m;
}

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
};

// A keep-alive HTTP/1.1 server; every request is recorded and answered by the handler.
class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpMessage&)>;
  explicit HttpServer(Handler h = nullptr)
      : handler_(std::move(h)), listener_([this](int fd) { Serve(fd); }) {}
  ~HttpServer() { listener_.Stop(); }
  int port() const { return listener_.port(); }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  int connections() const { return listener_.accepted(); }
  std::vector<HttpMessage> requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void SetHandler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }

 private:
  void Serve(int fd) {
    std::string pending;
    while (auto m = ReadRequest(fd, pending)) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(*m);
        h = handler_;
      }
      HttpReply r = h ? h(*m) : HttpReply{200, "ok:" + m->target, {}, 0};
      if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
      for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      out += "\r\n" + r.body;
      if (!SendAll(fd, out)) return;
    }
  }
  std::mutex mu_;
  Handler handler_;
  std::vector<HttpMessage> seen_;
  LoopbackListener listener_;
};

// A forward proxy: absolute-form requests are forwarded, CONNECT opens a tunnel.
class HttpProxy {
 public:
  HttpProxy() : listener_([this](int fd) { Serve(fd); }) {}
  ~HttpProxy() { listener_.Stop(); }
  int port() const { return listener_.port(); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Serve(int fd) {
    std::string pending;
    auto m = ReadRequest(fd, pending);
    if (!m) return;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(m->start_line);
    }
    std::string host_port;
    std::string forward;
    if (m->method == "CONNECT") {
      host_port = m->target;
    } else {
      // http://host:port/path -> origin form
      std::string rest = m->target.substr(m->target.find("://") + 3);
      size_t slash = rest.find('/');
      host_port = rest.substr(0, slash);
      forward = m->method + " " + (slash == std::string::npos ? "/" : rest.substr(slash)) + " HTTP/1.1\r\n";
      for (const auto& [k, v] : m->headers) {
        if (strcasecmp(k.c_str(), "Proxy-Connection") != 0) forward += k + ": " + v + "\r\n";
      }
      forward += "\r\n" + m->body + pending;
    }
    size_t colon = host_port.rfind(':');
    int up = ConnectTcp(host_port.substr(0, colon), std::stoi(host_port.substr(colon + 1)));
    if (up < 0) {
      SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (m->method == "CONNECT") {
      SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      if (!pending.empty()) SendAll(up, pending);
    } else {
      SendAll(up, forward);
    }
    Relay(fd, up);
    ::close(up);
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
  LoopbackListener listener_;
};

// A SOCKS5 proxy; with a user name set it requires user/password authentication.
class Socks5Proxy {
 public:
  explicit Socks5Proxy(std::string user = "", std::string password = "")
      : user_(std::move(user)), password_(std::move(password)), listener_([this](int fd) { Serve(fd); }) {}
  ~Socks5Proxy() { listener_.Stop(); }
  int port() const { return listener_.port(); }
  struct Dest {
    int atyp;  // 1 IPv4, 3 domain name, 4 IPv6
    std::string host;
    int port;
  };
  std::vector<Dest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int auth_failures() const { return auth_failures_.load(); }

 private:
  void Serve(int fd) {
    unsigned char h[2];
    if (!RecvExact(fd, h, 2) || h[0] != 5) return;
    std::vector<unsigned char> methods(h[1]);
    if (!RecvExact(fd, methods.data(), methods.size())) return;
    unsigned char want = user_.empty() ? 0x00 : 0x02;
    bool offered = std::find(methods.begin(), methods.end(), want) != methods.end();
    unsigned char choice[2] = {5, offered ? want : static_cast<unsigned char>(0xff)};
    SendAll(fd, std::string_view(reinterpret_cast<char*>(choice), 2));
    if (!offered) return;
    if (want == 0x02) {
      unsigned char ver_ulen[2];
      if (!RecvExact(fd, ver_ulen, 2)) return;
      std::string u(ver_ulen[1], '\0');
      unsigned char plen;
      if (!RecvExact(fd, u.data(), u.size()) || !RecvExact(fd, &plen, 1)) return;
      std::string p(plen, '\0');
      if (!RecvExact(fd, p.data(), p.size())) return;
      bool ok = u == user_ && p == password_;
      if (!ok) ++auth_failures_;  // counted before the client can see the answer
      unsigned char r[2] = {1, static_cast<unsigned char>(ok ? 0 : 1)};
      SendAll(fd, std::string_view(reinterpret_cast<char*>(r), 2));
      if (!ok) return;
    }
    unsigned char req[4];
    if (!RecvExact(fd, req, 4) || req[1] != 1) return;
    Dest d{req[3], "", 0};
    if (req[3] == 1) {
      unsigned char a[4];
      if (!RecvExact(fd, a, 4)) return;
      char buf[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, a, buf, sizeof buf);
      d.host = buf;
    } else if (req[3] == 3) {
      unsigned char n;
      if (!RecvExact(fd, &n, 1)) return;
      d.host.resize(n);
      if (!RecvExact(fd, d.host.data(), n)) return;
    } else {
      return;
    }
    unsigned char pb[2];
    if (!RecvExact(fd, pb, 2)) return;
    d.port = pb[0] << 8 | pb[1];
    {
      std::lock_guard lock(mu_);
      seen_.push_back(d);
    }
    int up = ConnectTcp(d.host, d.port);
    unsigned char rep[10] = {5, static_cast<unsigned char>(up < 0 ? 5 : 0), 0, 1, 127, 0, 0, 1, 0, 0};
    SendAll(fd, std::string_view(reinterpret_cast<char*>(rep), 10));
    if (up < 0) return;
    Relay(fd, up);
    ::close(up);
  }
  std::string user_, password_;
  std::mutex mu_;
  std::vector<Dest> seen_;
  std::atomic<int> auth_failures_{0};
  LoopbackListener listener_;
};

}  // namespace kemor::testing_servers
