#include "global/platform.h"

#include <sys/utsname.h>

#include <cctype>

namespace kemor::global {

Platform MapPlatform(std::string_view sysname, std::string_view machine) {
  std::string os;
  for (char c : sysname) os.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string arch(machine);
  struct {
    std::string_view from, to;
  } static constexpr kArch[] = {{"x86_64", "amd64"}, {"amd64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"},
                                {"i386", "386"},     {"i686", "386"},     {"armv7l", "arm"},    {"riscv64", "riscv64"}};
  for (const auto& m : kArch) {
    if (machine == m.from) arch = m.to;
  }
  return {os, arch};
}

const Platform& CurrentPlatform() {
  static const Platform p = [] {
    utsname u{};
    if (uname(&u) != 0) return Platform{"unknown", "unknown"};
    return MapPlatform(u.sysname, u.machine);
  }();
  return p;
}

}  // namespace kemor::global
