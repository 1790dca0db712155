#include "i18n/util/init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kemor::i18n::util {
namespace fs = std::filesystem;
namespace lg = common::logging;

InitOption WithLogger(lg::Logger logger) {
  return [logger](InitConfig& c) { c.Logger = logger; };
}
InitOption WithFileFilter(std::function<bool(const std::string&)> filter) {
  return [filter](InitConfig& c) { c.FileFilter = filter; };
}
InitOption WithRemovePrefix(bool remove) {
  return [remove](InitConfig& c) {
    c.RemovePrefix = remove;
    c.removePrefixSet = true;
  };
}

namespace {

base::Result<bool> IsDirEmptyOrNotExist(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return base::Failf("stat {}: {}", dir, std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode) && ::stat(dir.c_str(), &st) != 0) return base::Failf("stat {}: {}", dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return base::Failf("{} is not a directory", dir);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(".")) return false;
  }
  if (ec) return base::Fail(base::Error(ec.message()));
  return true;
}

base::Status MakeDirs(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Fail(base::Error(ec.message()).Wrap(fmt::format("failed to create directory {}", dir)));
  return base::Ok();
}

base::Status WriteFile0644(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Fail(base::Error(std::strerror(errno)).Wrap(fmt::format("failed to write file {}", path)));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(base::Error(std::strerror(err)).Wrap(fmt::format("failed to write file {}", path)));
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return base::Fail(base::Error(std::strerror(errno)).Wrap(fmt::format("failed to write file {}", path)));
  return base::Ok();
}

}  // namespace

base::Result<bool> InitResourceDirIfEmpty(const std::string& dir, const types::FileSet& set, const std::vector<InitOption>& options) {
  InitConfig c;
  for (const auto& o : options) {
    if (o) o(c);
  }
  if (!c.Logger) c.Logger = lg::Logger();
  if (!c.removePrefixSet) c.RemovePrefix = true;
  const auto& log = *c.Logger;
  log.Debugw("Checking target directory", {lg::Str("target_dir", dir)});
  auto empty = IsDirEmptyOrNotExist(dir);
  if (!empty) return base::Fail(empty.error().Wrap(fmt::format("failed to check directory {}", dir)));
  if (!*empty) {
    log.Debugw("Target directory is not empty, skipping initialization", {lg::Str("target_dir", dir)});
    return false;
  }
  if (auto st = MakeDirs(dir); !st) return base::Fail(st.error());
  ::chmod(dir.c_str(), 0755);
  log.Infow("Initializing resource directory from embedded files", {lg::Str("target_dir", dir)});
  int64_t count = 0;
  for (const auto& f : set.Files()) {
    std::string path(f.path);
    auto fail = [](const base::Error& e) { return base::Fail(e.Wrap("failed to copy embedded files")); };
    if (c.FileFilter && !c.FileFilter(path)) {
      log.Debugw("Skipping file due to filter", {lg::Str("file", path)});
      continue;
    }
    std::string rel = c.RemovePrefix ? fs::path(path).filename().string() : path;
    // A path inside the set never leaves the target folder.
    fs::path target = fs::path(dir) / fs::path(rel).relative_path().lexically_normal();
    if (rel.empty() || target.lexically_relative(dir).string().starts_with("..")) return fail(base::Errorf("invalid embedded path {}", path));
    if (auto st = MakeDirs(target.parent_path().string()); !st) return fail(st.error());
    if (auto st = WriteFile0644(target.string(), f.bytes); !st) return fail(st.error());
    log.Debugw("Copied embedded file", {lg::Str("source", path), lg::Str("target", target.string()), lg::Bool("prefix_removed", c.RemovePrefix),
                                        lg::Int("size", static_cast<int64_t>(f.bytes.size()))});
    ++count;
  }
  log.Infow("Successfully initialized resource directory", {lg::Str("target_dir", dir), lg::Int("file_count", count)});
  return true;
}

}  // namespace kemor::i18n::util
