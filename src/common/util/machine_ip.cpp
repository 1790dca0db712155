#include "common/util/machine_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <mutex>

#include "common/logging/logging.h"

namespace kemor::common::util {
namespace {
std::mutex g_mu;
std::string g_machine_ip;

std::string FirstIPv4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char buf[INET_ADDRSTRLEN] = {0};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
      found = buf;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) continue;
      const uint8_t* b = in6->sin6_addr.s6_addr + 12;
      if (b[0] == 127) continue;
      ::inet_ntop(AF_INET, b, buf, sizeof buf);
      found = buf;
    }
  }
  ::freeifaddrs(list);
  return found;
}
}  // namespace

std::string GetMachineIp() {
  {
    std::lock_guard lock(g_mu);
    if (!g_machine_ip.empty()) return g_machine_ip;
  }
  std::string ip = FirstIPv4();
  if (ip.empty()) return "";
  {
    std::lock_guard lock(g_mu);
    g_machine_ip = ip;
  }
  logging::Info("Init local Machine Ip. ip=" + ip);
  return ip;
}

}  // namespace kemor::common::util
