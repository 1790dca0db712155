#include "console/util/util.h"

#include <openssl/rand.h>
#include <sys/resource.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kemor::console::util {

base::Result<std::string> UserConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    if (x[0] != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return std::string(x);
  }
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
  return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
}

std::string NewUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1) {
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

base::Result<std::string> WireRequest(const std::string& method, const std::string& paramsJson) {
  nlohmann::ordered_json j;
  j["jsonrpc"] = "2.0";
  j["method"] = method;
  try {
    j["params"] = nlohmann::ordered_json::parse(paramsJson);
  } catch (const std::exception& e) {
    return base::Fail(std::string(e.what()));
  }
  j["id"] = NewUUID();
  j["IsMock"] = false;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int64_t getCPUTime() {
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  auto ns = [](const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000000 + static_cast<int64_t>(tv.tv_usec) * 1000; };
  return ns(ru.ru_utime) + ns(ru.ru_stime);
}

}  // namespace kemor::console::util
