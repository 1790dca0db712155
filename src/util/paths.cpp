#include "util/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/strings.h"
#include "common/logging/logging.h"

namespace kemor::util {
namespace fs = std::filesystem;
namespace log = common::logging;

namespace pathx {

namespace {
// No empty, "." or ".." component and no trailing "/": Clean would return the path as it is.
bool AlreadyClean(std::string_view p) {
  if (p.empty()) return false;
  if (p == "/") return true;
  size_t i = p[0] == '/' ? 1 : 0;
  while (true) {
    size_t j = p.find('/', i);
    std::string_view part = p.substr(i, (j == std::string_view::npos ? p.size() : j) - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}
}  // namespace

std::string Clean(std::string_view path) {
  if (AlreadyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t dotdot = 0;  // leading ".." kept in relative paths
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.size() > dotdot) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
        ++dotdot;
      }
      continue;
    }
    out.push_back(part);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += '/';
    r += out[k];
  }
  if (r.empty()) return ".";
  return r;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : Clean(b);
  if (b.empty()) return Clean(a);
  if (b[0] != '/' && AlreadyClean(a) && AlreadyClean(b)) {
    std::string r;
    r.reserve(a.size() + 1 + b.size());
    r.append(a);
    if (a != "/") r += '/';
    r.append(b);
    return r;
  }
  return Clean(std::string(a) + "/" + std::string(b));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t k = path.rfind('/');
  return std::string(k == std::string_view::npos ? path : path.substr(k + 1));
}

std::string Dir(std::string_view path) {
  size_t k = path.rfind('/');
  if (k == std::string_view::npos) return ".";
  return Clean(path.substr(0, k + 1));
}

std::string ResolveLinks(std::string_view path) {
  std::string cleaned = Clean(path);
  if (path.empty() || cleaned[0] != '/') return cleaned;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(cleaned), ec);
  if (ec) return cleaned;
  return Clean(p.string());
}

}  // namespace pathx

std::string NormalizePath(std::string_view path) {
  if (path.empty()) return "";
  std::string s;
  for (char c : path) {
    switch (c) {
      case '\n': s += "\\n"; break;
      case '\b': s += "\\b"; break;
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      case '\f': s += "\\f"; break;
      default: s += c;
    }
  }
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (parts.empty()) return "";
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  std::string r = pathx::Clean(joined);
  if (path[0] == '/') {
    if (r.empty() || r[0] != '/') r = "/" + r;
  }
  return r;
}

namespace {
bool SubPathLexical(const std::string& child, std::string_view parent) {
  if (child == parent) return true;
  if (parent.empty() || child.size() <= parent.size() || child.compare(0, parent.size(), parent) != 0) return false;
  return parent.back() == '/' || child[parent.size()] == '/';
}
}  // namespace

bool IsSubPath(std::string_view child, std::string_view parent) {
  std::string c = pathx::Clean(child);
  std::string rc = pathx::ResolveLinks(c);
  std::string rp = parent.empty() ? std::string() : pathx::ResolveLinks(parent);
  if (!parent.empty() && parent.back() == '/' && rp != "/") rp += '/';
  return SubPathLexical(rc, rp);
}

bool IsPathEqualToWorkspace(std::string_view filePath, std::string_view workspacePath) {
  return pathx::Clean(filePath) == pathx::Clean(workspacePath);
}

PathBlacklistChecker NewPathBlacklistChecker() {
  PathBlacklistChecker c;
  c.macOSBlacklist = {"/System/**", "/Library/**", "/Applications/**", "/Users/*/Library/**",
                      "/Users/*/Documents/**", "/Users/*/Pictures/**", "/Users/*/Movies/**",
                      "/Users/*/Music/**", "/Users/*/iCloud Drive/**", "/Users/*/Dropbox/**",
                      "/Users/*/OneDrive/**", "/private/**", "/dev/**", "/Volumes/**", "/usr/bin/**"};
  c.linuxBlacklist = {"/etc/**", "/etc/shadow", "/boot/**", "/lib/**", "/lib32/**", "/lib64/**", "/usr/**",
                      "/var/lib/docker/**", "/var/lib/libvirt/**", "/proc/**", "/sys/**", "/dev/**",
                      "/home/*/.ssh/**", "/home/*/.gnupg/**", "/home/*/.config/**", "/home/*/Documents/**"};
  c.windowsBlacklist = {"C:\\Windows\\**", "C:\\Windows\\System32\\config\\**", "C:\\Program Files\\**",
                        "C:\\ProgramData\\**", "C:\\Users\\*\\AppData\\**", "C:\\Users\\*\\NTUSER.DAT",
                        "C:\\Users\\*\\Documents\\**", "C:\\Users\\*\\OneDrive\\**",
                        "C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys", "C:\\pagefile.sys"};
  return c;
}

namespace {
std::vector<std::string_view> SplitBy(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}
bool IsBlank(std::string_view s) { return base::TrimSpace(s).empty(); }
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool MatchBlacklistPattern(std::string_view pattern, std::string_view path) {
  if (pattern.find('*') == std::string_view::npos) return pattern == path;
  if (HasSuffix(pattern, "/**") || HasSuffix(pattern, "\\**")) {
    std::string_view b = pattern.substr(0, pattern.size() - 3);
    if (b.find('*') == std::string_view::npos) return StartsWith(path, b);
    size_t star = pattern.find('*');
    std::string_view x = pattern.substr(0, star);
    std::string_view s = pattern.substr(star + 1);
    if (!StartsWith(path, x)) return false;
    if (s.empty() || (s[0] != '/' && s[0] != '\\')) return false;
    char sep = pattern.find('\\') != std::string_view::npos ? '\\' : '/';
    std::string_view rest = path.substr(x.size());
    size_t k = rest.find(sep);
    if (k == std::string_view::npos) return false;
    if (IsBlank(rest.substr(0, k))) return false;
    std::string_view r = rest.substr(k);
    if (HasSuffix(s, "/**") || HasSuffix(s, "\\**")) return StartsWith(r, s.substr(0, s.size() - 3));
    return r == s;
  }
  size_t first = pattern.find('*');
  size_t last = pattern.rfind('*');
  std::string_view head = pattern.substr(0, first);
  std::string_view tail = pattern.substr(last + 1);
  if (!StartsWith(path, head)) return false;
  if (!tail.empty() && !HasSuffix(path, tail)) return false;
  std::string_view middle = path.substr(head.size());
  if (!tail.empty() && HasSuffix(middle, tail)) middle.remove_suffix(tail.size());
  if (middle.empty()) return false;
  if (tail.empty()) return true;
  bool home = pattern.find("/Users/*") != std::string_view::npos ||
              pattern.find("/home/*") != std::string_view::npos ||
              pattern.find("C:\\Users\\*") != std::string_view::npos;
  if (home) {
    if (middle.find('/') != std::string_view::npos || middle.find('\\') != std::string_view::npos) return false;
    if (IsBlank(middle)) return false;
  }
  return true;
}
}  // namespace

PathBlacklistChecker NewPathBlacklistCheckerFromString(std::string_view config) {
  PathBlacklistChecker c;
  if (config.empty()) return c;
  for (std::string_view entry : SplitBy(config, ';')) {
    entry = base::TrimSpace(entry);
    if (entry.empty()) continue;
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == entry.size() - 1) continue;
    std::string name(base::TrimSpace(entry.substr(0, colon)));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    std::vector<std::string>* list = nullptr;
    if (name == "mac" || name == "macos" || name == "darwin") {
      list = &c.macOSBlacklist;
    } else if (name == "linux" || name == "unix") {
      list = &c.linuxBlacklist;
    } else if (name == "win" || name == "windows") {
      list = &c.windowsBlacklist;
    } else {
      continue;
    }
    for (std::string_view p : SplitBy(base::TrimSpace(entry.substr(colon + 1)), ',')) {
      p = base::TrimSpace(p);
      if (!p.empty()) list->emplace_back(p);
    }
  }
  return c;
}

bool PathBlacklistChecker::IsPathBlacklisted(const OSType& os, std::string_view path) const {
  const std::vector<std::string>* list = nullptr;
  if (os == "linux") {
    list = &linuxBlacklist;
  } else if (os == "darwin") {
    list = &macOSBlacklist;
  } else if (os == "windows") {
    list = &windowsBlacklist;
  } else {
    return false;
  }
  std::string p;
  if (os == "windows") {
    p = pathx::Clean(path);
    std::replace(p.begin(), p.end(), '/', '\\');
  } else {
    p = std::string(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    p = pathx::Clean(p);
  }
  for (const auto& pat : *list) {
    if (MatchBlacklistPattern(pat, p)) return true;
  }
  return false;
}

OSType CurrentOSType() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

bool CheckPath(std::string_view path, std::string_view blacklist) {
  PathBlacklistChecker c = blacklist.empty() ? NewPathBlacklistChecker() : NewPathBlacklistCheckerFromString(blacklist);
  OSType os = CurrentOSType();
  // A link inside an allowed folder may point into a blocked one: test both forms.
  if (c.IsPathBlacklisted(os, path)) return true;
  std::string resolved = pathx::ResolveLinks(path);
  return resolved != pathx::Clean(path) && c.IsPathBlacklisted(os, resolved);
}

bool IsIllegalWorkspace(std::string_view workspacePath) {
  if (workspacePath.empty()) return true;
  std::string_view t = base::TrimSpace(workspacePath);
  static const char* kBad[] = {"", ".", "..", "/", "\\", "./", ".\\", "../", "..\\"};
  for (const char* b : kBad) {
    if (t == b) return true;
  }
  std::string cleaned = pathx::Clean(workspacePath);
  if (cleaned == "." || cleaned == "..") return true;
  const char* home = std::getenv("HOME");
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
  };
  std::string p = cleaned;
  if (home != nullptr && *home != '\0') {
    p = lower(cleaned);
    std::string h = lower(pathx::Clean(home));
    if (p == h) return true;
    if (StartsWith(p, h + "/")) return false;
  }
  // The shared folders directly under the users' root, on both roots ("/Users" and "/home").
  static const char* kShared[] = {"/shared", "/guest", "/.localized", "/deleted users"};
  for (const char* root : {"/users", "/home"}) {
    for (const char* s : kShared) {
      if (p == std::string(root) + s) return true;
    }
  }
  if (HasSuffix(p, "/desktop") && p.find("/desktop/") == std::string::npos) return true;
  if (HasSuffix(p, "/Desktop") && p.find("/Desktop/") == std::string::npos) return true;
  return false;
}

bool IsIllegalExistingWorkspace(std::string_view workspacePath) {
  if (IsIllegalWorkspace(workspacePath)) return true;
  struct stat st {};
  if (::stat(std::string(workspacePath).c_str(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}

base::Result<GitRuleIgnore> NewGitRuleIgnore(const std::string& workspacePath, const std::string& ignoreFilePath) {
  auto m = ignore::ParseIgnoreFile(workspacePath, ignoreFilePath);
  if (!m) return std::unexpected(m.error());
  return GitRuleIgnore{*m, workspacePath};
}

std::optional<GitRuleIgnore> NewKemorIgnore(const std::string& workspacePath) {
  auto r = NewGitRuleIgnore(workspacePath, pathx::Join(workspacePath, ".kemorignore"));
  if (!r) return std::nullopt;
  return *r;
}

GitRuleIgnore GitRuleIgnore::Clone() const {
  return GitRuleIgnore{Matcher ? Matcher->Clone() : nullptr, WorkspacePath};
}

bool GitRuleIgnore::MatchPath(std::string_view target, bool isDir) const {
  if (!Matcher || target.empty()) return false;
  std::string p = pathx::Clean(target);
  if (p[0] != '/') p = pathx::Clean(WorkspacePath + "/" + p);
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(p), ec);
  if (!ec) p = resolved.string();
  return Matcher->Match(ignore::SplitPathComponents(pathx::Clean(p)), isDir);
}

bool MatchPath(const std::optional<GitRuleIgnore>& rules, std::string_view target, bool isDir) {
  return rules.has_value() && rules->MatchPath(target, isDir);
}

WalkOption WithFileFilter(FileFilterFn f) { return [f](WalkOptions& o) { o.FileFilter = f; }; }
WalkOption WithDirFilter(DirFilterFn f) { return [f](WalkOptions& o) { o.DirFilter = f; }; }
WalkOption WithFileHandle(FileHandleFn f) { return [f](WalkOptions& o) { o.FileHandle = f; }; }
WalkOption WithDirHandle(DirHandleFn f) { return [f](WalkOptions& o) { o.DirHandle = f; }; }
WalkOption WithBatchSize(int n) { return [n](WalkOptions& o) { o.BatchSize = n; }; }
WalkOption WithBatchFileHandle(BatchFileHandleFn f) { return [f](WalkOptions& o) { o.BatchFileHandle = f; }; }
WalkOption WithRecursive(bool r) { return [r](WalkOptions& o) { o.Recursive = r; }; }

WalkOptions ApplyWalkOptions(const std::vector<WalkOption>& opts) {
  WalkOptions o;
  for (const auto& f : opts) {
    if (f) f(o);
  }
  return o;
}

namespace {
std::string FormatOptions(const WalkOptions& o) {
  return fmt::format("{{FileFilter:{} DirFilter:{} FileHandle:{} DirHandle:{} Recursive:{} BatchSize:{} BatchFileHandle:{}}}",
                     bool(o.FileFilter), bool(o.DirFilter), bool(o.FileHandle), bool(o.DirHandle), o.Recursive,
                     o.BatchSize, bool(o.BatchFileHandle));
}

struct Walker {
  const base::Context& ctx;
  WalkOptions& o;
  WalkMetric& m;
  std::vector<std::string> batch;

  void File(const std::string& p) {
    if (o.FileFilter && o.FileFilter(ctx, p)) {
      ++m.FilteredFileCount;
      return;
    }
    if (o.FileHandle) {
      ++m.HandledFileCount;
      o.FileHandle(ctx, p);
    }
    if (o.BatchSize > 0 && o.BatchFileHandle) {
      batch.push_back(p);
      if (static_cast<int>(batch.size()) >= o.BatchSize) Flush();
    }
  }
  void Flush() {
    if (batch.empty()) return;
    o.BatchFileHandle(ctx, batch);
    ++m.HandledBatchFileCount;
    batch.clear();
  }
  // Returns false when the directory is not to be entered.
  bool Dir(const std::string& p, bool root) {
    if (o.DirFilter && o.DirFilter(ctx, p)) {
      ++m.FilteredDirCount;
      return false;
    }
    if (o.DirHandle) {
      ++m.HandledDirCount;
      o.DirHandle(ctx, p);
    }
    return root || o.Recursive;
  }
  void Enter(const std::string& dir) {
    std::error_code ec;
    std::vector<std::pair<std::string, bool>> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      bool isDir = it->is_directory(ec2) && !it->is_symlink(ec2);
      entries.emplace_back(it->path().filename().string(), isDir);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, isDir] : entries) {
      std::string p = pathx::Join(dir, name);
      if (isDir) {
        if (Dir(p, false)) Enter(p);
      } else {
        File(p);
      }
    }
  }
};
}  // namespace

std::optional<WalkMetric> WalkDirectory(const base::Context& ctx, const std::string& dirPath,
                                        const std::vector<WalkOption>& opts) {
  WalkOptions o = ApplyWalkOptions(opts);
  log::Debugf("starting walk directory: {}, options: {}", dirPath, FormatOptions(o));
  WalkMetric m;
  Walker w{ctx, o, m, {}};
  struct stat st {};
  if (::lstat(dirPath.c_str(), &st) != 0) {
    w.Flush();
    log::Warnf("walk dir {} error: lstat {}: {}", dirPath, dirPath, std::strerror(errno));
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    if (w.Dir(dirPath, true)) w.Enter(dirPath);
  } else {
    w.File(dirPath);
  }
  w.Flush();
  log::Debugf("end walk directory: {}, metric: {{FilteredFileCount:{} FilteredDirCount:{} HandledFileCount:{} "
              "HandledDirCount:{} HandledBatchFileCount:{}}}",
              dirPath, m.FilteredFileCount, m.FilteredDirCount, m.HandledFileCount, m.HandledDirCount,
              m.HandledBatchFileCount);
  return m;
}

std::string GetProjectName(std::string_view workspacePath) {
  if (workspacePath.empty()) return "";
  if (workspacePath[0] == '/') return pathx::Base(workspacePath);
  size_t k = workspacePath.rfind('/');
  if (k == std::string_view::npos) return std::string(workspacePath);
  return std::string(workspacePath.substr(k + 1));
}

std::string CalProjectLocationHash(std::string_view projectPath) {
  uint32_t h = 0;
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(projectPath.data());
  size_t n = projectPath.size();
  while (i < n) {
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    unsigned char c = s[i];
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80 && c >= 0xC2) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
      uint32_t v = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
               (s[i + 3] & 0xC0) == 0x80) {
      uint32_t v = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    h = h * 31u + cp;
    i += len;
  }
  return fmt::format("{:x}", h);
}

}  // namespace kemor::util
