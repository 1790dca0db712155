#include "console/util/util.h"

#include <sys/resource.h>

#include <cstdlib>

namespace kemor::console::util {

base::Result<std::string> UserConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    if (x[0] != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return std::string(x);
  }
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
  return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
}

int64_t getCPUTime() {
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
  auto ns = [](const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000000 + static_cast<int64_t>(tv.tv_usec) * 1000; };
  return ns(ru.ru_utime) + ns(ru.ru_stime);
}

}  // namespace kemor::console::util
