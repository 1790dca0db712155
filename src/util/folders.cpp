#include "util/folders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/logging/logging.h"
#include "util/path_clean.h"
#include "util/process_values.h"

namespace kemor::util {
namespace {

namespace logging = common::logging;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool PluginForm() { return process::BuildFormType == "plugin"; }

// The user's home folder, or empty when it cannot be determined.
std::string UserHomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  return "";
}

// The per-user cache folder, or empty when it cannot be determined.
std::string UserCacheDir() {
  std::string xdg = Env("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = UserHomeDir();
  if (home.empty()) return "";
  return home + "/.cache";
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string HomeFromExecutable() { return detail::HomeFromExecutablePath(ExecutablePath()); }

std::string DefaultHomeFrom(const std::string& base) {
  return JoinPath(base, PluginForm() ? ".kemor/shared_client" : ".kemor");
}

// Reads a decimal integer with an optional sign; false when the whole text is not one.
bool Atoi(const std::string& s, int& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  // strtol accepts leading blanks; a plain integer text does not.
  if (std::isspace(static_cast<unsigned char>(s.front()))) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

namespace detail {
std::string HomeFromExecutablePath(const std::string& exe) {
  if (exe.empty()) return "";
  std::string path = exe;
  if (path.rfind("./", 0) == 0) path = path.substr(2);
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) return "";
    path = JoinPath(cwd, path);
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return "";
  return HomeFromResolvedPath(resolved);
}

std::string HomeFromResolvedPath(const std::string& r) {
  size_t pos = r.rfind("/bin/");
  if (pos == std::string::npos || pos == 0) return "";
  return r.substr(0, pos);
}
}  // namespace detail

std::string GetZarnHomePath() {
  if (std::string h = Env("KEMOR_HOME"); !h.empty()) return h;
  if (!process::WorkDir.empty()) return process::WorkDir;
  if (std::string h = HomeFromExecutable(); !h.empty()) return h;
  return GetZarnHomePathByDefault();
}

std::string GetZarnProcessPath() {
  if (std::string h = Env("KEMOR_PROCESS_HOME"); !h.empty()) return h;
  if (std::string h = HomeFromExecutable(); !h.empty()) return h;
  return GetZarnHomePathByDefault();
}

std::string GetZarnHomePathByDefault() {
  std::string base = UserHomeDir();
  if (base.empty()) base = GetSystemCachePathByDefault();
  return DefaultHomeFrom(base);
}

std::string GetSystemCachePathByDefault() {
  std::string base = UserCacheDir();
  if (base.empty()) {
    base = Env("TMPDIR");
    if (base.empty()) base = "/tmp";
  }
  return JoinPath(base, PluginForm() ? ".kemor/shared_cache" : ".kemor");
}

std::string GetZarnCachePath() {
  if (!process::WorkDir.empty()) return JoinPath(process::WorkDir, "cache");
  std::string home = GetZarnHomePath();
  std::string sys = GetSystemCachePathByDefault();
  if (home == sys) return sys;
  std::string user = UserHomeDir();
  if (user.empty()) return sys;
  if (home == DefaultHomeFrom(user)) return sys;
  return JoinPath(home, "cache");
}

std::string GetCLIHomePath() { return JoinPath(GetZarnHomePath(), "cli"); }

std::pair<int, int> getPortRange(int preferredPort, const std::string& environmentVariable) {
  std::string v = Env(environmentVariable.c_str());
  int first = preferredPort;
  int last = 0;
  if (size_t dash = v.find('-'); dash != std::string::npos) {
    if (!Atoi(v.substr(0, dash), first)) first = preferredPort;
    if (!Atoi(v.substr(dash + 1), last)) last = 0;
  } else if (!v.empty()) {
    if (!Atoi(v, first)) first = preferredPort;
  }
  if (last < first) last = first + 999;
  return {first, last};
}

std::pair<int, int> GetWebsocketPortRange() {
  return getPortRange(PluginForm() ? 57010 : 56510, "TAVISH_WEBSOCKET_PORT");
}

std::pair<int, int> GetHttpPortRange() { return getPortRange(57510, "TAVISH_HTTP_PORT"); }

std::pair<int, bool> tryPort(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    logging::Debugf("Failed to bind port {}: {}", port, std::strerror(errno));
    return {0, false};
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port < 0 || port > 65535 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 1) != 0) {
    int err = port < 0 || port > 65535 ? EINVAL : errno;
    ::close(fd);
    logging::Debugf("Failed to bind port {}: {}", port, std::strerror(err));
    return {0, false};
  }
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  int got = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) got = ntohs(bound.sin_port);
  if (::close(fd) != 0) {
    logging::Debugf("Failed to close port {}: {}", port, std::strerror(errno));
    return {0, false};
  }
  return {got, true};
}

int GetFreePort(int preferredPort, int firstPort, int lastPort, int retryTimes) {
  if (preferredPort > 0) {
    if (auto [p, ok] = tryPort(preferredPort); ok) return p;
    logging::Debugf("Preferred port {} not available, trying random ports", preferredPort);
  }
  if (firstPort <= lastPort) {
    std::mt19937_64 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(firstPort, lastPort);
    for (int i = 0; i < retryTimes; ++i) {
      if (auto [p, ok] = tryPort(pick(rng)); ok) return p;
    }
  }
  logging::Errorf("Failed to find free port after {} attempts in range {}-{}", retryTimes, firstPort, lastPort);
  return 0;
}

}  // namespace kemor::util
