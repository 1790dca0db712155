#include "config/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace kemor::config {

const base::Error ErrFileNotFound = base::Error::Sentinel("no such file or directory");

namespace {
std::string SysErr(int err) { return std::strerror(err); }
}  // namespace

nlohmann::ordered_json ParseConfigJson(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json(j);
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::Fail(ErrFileNotFound.Wrap("open " + path));
    return base::Failf("open {}: {}", path, SysErr(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return base::Failf("read {}: is a directory", path);
  }
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Failf("read {}: {}", path, SysErr(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<std::string> MoveAsideAsBackup(const std::string& path) {
  namespace fs = std::filesystem;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
  std::string base = path + ".bad-" + std::to_string(secs);
  std::string name = base;
  for (int i = 1; fs::exists(name); ++i) name = base + "-" + std::to_string(i);
  if (::rename(path.c_str(), name.c_str()) != 0) return base::Failf("rename {}: {}", path, SysErr(errno));
  return name;
}

}  // namespace kemor::config
