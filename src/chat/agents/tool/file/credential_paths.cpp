#include "chat/agents/tool/file/credential_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "chat/agents/tool/file/tool_errors.h"
#include "util/paths.h"

namespace kemor::chat::agents::tool::file {

namespace {

base::Error Refusal(const std::string& path) {
  return ToolError(FilePermissionDenied, fmt::format("permission denied: {}", path));
}

bool SpecialFile(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

base::Error NotRegular(const std::string& path) {
  return ToolError(ToolInvalidArguments, fmt::format("Cannot read '{}': not a regular file", path));
}

// Where the open descriptor really leads (a link swapped in after the check counts); empty when unknown.
std::string OpenedPath(int fd) {
  char buf[4096];
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool IsCredentialStorePath(std::string_view path, const std::string& homeDir) {
  std::string home = homeDir;
  if (home.empty()) {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0') return false;
    home = h;
  }
  static constexpr std::array<std::string_view, 8> kStores = {
      ".ssh", ".gnupg", ".aws", ".kube", ".docker/config.json", ".netrc", ".git-credentials", ".config/gcloud"};
  const std::string target = ::kemor::util::pathx::ResolveLinks(::kemor::util::pathx::Clean(path));
  for (auto store : kStores) {
    for (const std::string& base : {::kemor::util::pathx::Clean(home), ::kemor::util::pathx::ResolveLinks(::kemor::util::pathx::Clean(home))}) {
      std::string s = ::kemor::util::pathx::Join(base, store);
      if (target == s || (target.size() > s.size() && target.starts_with(s) && target[s.size()] == '/')) return true;
    }
  }
  return false;
}

std::optional<base::Error> RefuseToolRead(const std::string& path) {
  if (IsCredentialStorePath(path)) return Refusal(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && SpecialFile(st.st_mode)) return NotRegular(path);
  return std::nullopt;
}

base::Result<int> OpenToolFile(const std::string& path) {
  if (IsCredentialStorePath(path)) return base::Fail(Refusal(path));
  // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Fail(NotRegular(path));
  }
  if (const std::string real = OpenedPath(fd); !real.empty() && IsCredentialStorePath(real)) {
    ::close(fd);
    return base::Fail(Refusal(path));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace kemor::chat::agents::tool::file
