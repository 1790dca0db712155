#include "common/remoting/dns/dns.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kemor::common::remoting::dns {
namespace {

// "host:port" / "[v6]:port" -> host, port; no port: the whole address is the host.
std::pair<std::string, std::string> SplitHostPort(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close != std::string_view::npos) {
      std::string host(address.substr(1, close - 1));
      if (close + 1 < address.size() && address[close + 1] == ':') return {host, std::string(address.substr(close + 2))};
      return {host, ""};
    }
  }
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || address.find(':') != colon) return {std::string(address), ""};
  return {std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace

base::Result<int> SystemDial(const base::Context& ctx, std::string_view network, std::string_view address) {
  auto [host, port] = SplitHostPort(address);
  addrinfo hints{};
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &res);
  if (rc != 0) return base::Failf("dial {} {}: lookup {}: {}", network, address, host, ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
  std::string last = "no addresses";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      ::close(fd);
      continue;
    }
    bool connected = false;
    while (!ctx.Done()) {
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, 50);
      if (n < 0 && errno != EINTR) break;
      if (n > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
          connected = true;
        } else {
          last = std::strerror(err);
        }
        break;
      }
    }
    if (ctx.Done()) {
      ::close(fd);
      return base::Fail(ctx.Err()->Wrap(fmt::format("dial {} {}", network, address)));
    }
    if (!connected) {
      ::close(fd);
      continue;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  return base::Failf("dial {} {}: {}", network, address, last);
}

std::string CustomDialer::Target(const base::Context& ctx, std::string_view address) const {
  auto [host, port] = SplitHostPort(address);
  if (resolver_) {
    auto ips = resolver_->LookupHost(ctx, host);
    if (ips && !ips->empty()) {
      const std::string& ip = ips->front();
      return port.empty() ? ip : JoinHostPort(ip, port);
    }
  }
  return std::string(address);
}

base::Result<int> CustomDialer::DialContext(const base::Context& ctx, std::string_view network, std::string_view address) const {
  return dialer_(ctx, network, Target(ctx, address));
}

}  // namespace kemor::common::remoting::dns
