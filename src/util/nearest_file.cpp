#include "util/nearest_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/clock.h"
#include "util/path_clean.h"

namespace kemor::util {

namespace {

constexpr auto kFindTtl = std::chrono::minutes(2);
constexpr auto kFindPurge = std::chrono::minutes(5);

class FindCache {
 public:
  std::optional<std::string> Get(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (base::Now() >= it->second.expires) {
      entries_.erase(it);
      return std::nullopt;
    }
    return it->second.value;
  }
  void Set(const std::string& key, std::string value) {
    std::lock_guard lock(mu_);
    auto now = base::Now();
    if (now - lastPurge_ >= kFindPurge) {
      std::erase_if(entries_, [&](const auto& e) { return now >= e.second.expires; });
      lastPurge_ = now;
    }
    entries_[key] = Entry{std::move(value), now + kFindTtl};
  }
  void Clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::string value;
    base::TimePoint expires;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  base::TimePoint lastPurge_{};
};

FindCache& fileFindCache() {
  static FindCache c;
  return c;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string Dir(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return CleanPath(p.substr(0, slash + 1));
}

std::string Join(const std::string& a, const std::string& b) { return JoinPath(a, b); }

std::string Trim(std::string_view s, char c) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == c) ++b;
  while (e > b && s[e - 1] == c) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

base::Result<std::string> FindFileUntilRootOnce(const std::string& workspace, const std::string& filePath,
                                                const std::vector<std::string>& targetFilePaths) {
  std::string joined;
  for (size_t i = 0; i < targetFilePaths.size(); ++i) joined += (i ? "_" : "") + targetFilePaths[i];
  std::string key = fmt::format("{}-{}-{}", workspace, filePath, joined);
  auto& cache = fileFindCache();
  if (auto hit = cache.Get(key)) {
    if (hit->empty()) return base::Fail("not found");
    return *hit;
  }
  std::string folder = Dir(filePath);
  for (int i = 0; i < 10; ++i) {
    for (const auto& t : targetFilePaths) {
      std::string p = Join(folder, t);
      if (Exists(p)) {
        cache.Set(key, p);
        return p;
      }
    }
    if (folder.empty() || workspace.empty() || folder.compare(0, workspace.size(), workspace) != 0) break;
    std::string rest = Trim(std::string_view(folder).substr(workspace.size()), '/');
    if (rest.empty() || (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, ":\\") == 0)) {
      cache.Set(key, "");
      break;
    }
    folder = Dir(folder);
  }
  return base::Fail("not found");
}

void ResetFileFindCache() { fileFindCache().Clear(); }

std::pair<std::string, std::string> ConvertPythonPath(const std::string& modulePath, const std::string& workspacePath,
                                                      const std::string& currentPath, const std::string& ext) {
  size_t dots = 0;
  while (dots < modulePath.size() && modulePath[dots] == '.') ++dots;
  std::string candidate;
  if (dots > 0) {
    std::string prefix = "./";
    if (dots >= 2) {
      prefix.clear();
      for (size_t i = 0; i + 1 < dots; ++i) prefix += "../";
    }
    std::string rest = modulePath.substr(dots);
    std::replace(rest.begin(), rest.end(), '.', '/');
    candidate = Join(Dir(currentPath), prefix + rest);
  } else {
    std::string rest = modulePath;
    std::replace(rest.begin(), rest.end(), '.', '/');
    candidate = Join(workspacePath, rest);
  }
  return findRealPythonFilePath(workspacePath, candidate, ext);
}

std::pair<std::string, std::string> findRealPythonFilePath(const std::string& workspacePath, const std::string& filePath,
                                                           const std::string& ext) {
  std::string r = filePath;
  if (!workspacePath.empty() && r.compare(0, workspacePath.size(), workspacePath) == 0) r = r.substr(workspacePath.size());
  std::string sub;
  for (size_t steps = 0; steps < static_cast<size_t>(std::count(r.begin(), r.end(), '/')); ++steps) {
    std::string p = Join(workspacePath, r);
    if (Exists(p)) return {p, sub};
    if (Exists(p + ext)) return {p + ext, sub};
    size_t sep = r.find_last_of("/\\");
    if (sep == std::string::npos) break;
    std::string last = r.substr(sep + 1);
    sub = sub.empty() ? last : last + "." + sub;
    r = r.substr(0, sep);
  }
  return {"", sub};
}

namespace {

struct ArchiveWriter {
  archive* a = nullptr;
  ~ArchiveWriter() {
    if (a) {
      archive_write_close(a);
      archive_write_free(a);
    }
  }
};

base::Status ArchiveError(archive* a, const std::string& what) {
  const char* m = archive_error_string(a);
  return base::Failf("{}: {}", what, m ? m : "unknown error");
}

base::Status AddEntry(archive* a, const std::string& path, const std::string& name) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Failf("lstat {}: {}", path, std::strerror(errno));
  archive_entry* e = archive_entry_new();
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> own(e, archive_entry_free);
  archive_entry_copy_stat(e, &st);
  std::string entryName = S_ISDIR(st.st_mode) ? name + "/" : name;
  archive_entry_set_pathname(e, entryName.c_str());
  archive_entry_set_uid(e, 0);
  archive_entry_set_gid(e, 0);
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return base::Failf("readlink {}: {}", path, std::strerror(errno));
    target.resize(static_cast<size_t>(n));
    archive_entry_set_symlink(e, target.c_str());
    archive_entry_set_size(e, 0);
  } else if (!S_ISREG(st.st_mode)) {
    archive_entry_set_size(e, 0);
  }
  if (archive_write_header(a, e) != ARCHIVE_OK) return ArchiveError(a, "write zip header for " + path);
  if (!S_ISREG(st.st_mode)) return base::Ok();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Failf("open {}: {}", path, std::strerror(errno));
  char buf[64 * 1024];
  base::Status result = base::Ok();
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = base::Failf("read {}: {}", path, std::strerror(errno));
      break;
    }
    if (n == 0) break;
    if (archive_write_data(a, buf, static_cast<size_t>(n)) < 0) {
      result = ArchiveError(a, "write zip data for " + path);
      break;
    }
  }
  ::close(fd);
  return result;
}

base::Status Walk(archive* a, const std::string& path, const std::string& name) {
  KEMOR_TRY(AddEntry(a, path, name));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return base::Ok();
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return base::Failf("read dir {}: {}", path, ec.message());
  std::sort(names.begin(), names.end());
  for (const auto& n : names) KEMOR_TRY(Walk(a, path + "/" + n, name + "/" + n));
  return base::Ok();
}

}  // namespace

base::Status ZipFiles(const std::string& filename, const std::vector<std::string>& files) {
  int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Failf("open {}: {}", filename, std::strerror(errno));
  ::close(fd);
  ArchiveWriter w;
  w.a = archive_write_new();
  archive_write_set_format_zip(w.a);
  archive_write_set_options(w.a, "zip:compression=store");
  if (archive_write_open_filename(w.a, filename.c_str()) != ARCHIVE_OK) return ArchiveError(w.a, "open " + filename);
  for (const auto& f : files) {
    std::string clean = CleanPath(f);
    size_t slash = clean.rfind('/');
    std::string base = slash == std::string::npos ? clean : clean.substr(slash + 1);
    KEMOR_TRY(Walk(w.a, clean, base));
  }
  return base::Ok();
}

}  // namespace kemor::util
