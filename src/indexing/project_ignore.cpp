#include "indexing/project_ignore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/logging/logging.h"
#include "util/file_kind.h"
#include "util/ignore/ignore.h"
#include "util/paths.h"

namespace kemor::indexing {

const base::Error ErrSkipDir = base::Error("skip this directory");
const base::Error ErrSkipAll = base::Error("skip all remaining files and directories");

namespace {

namespace ilog = ::kemor::common::logging;

class FlagRule : public IgnoreRule {
 public:
  FlagRule(IgnoreFlag flags, bool isDir) : flags_(flags), isDir_(isDir) {}
  IgnoreFlag GetFlags() const override { return flags_; }
  bool IsDirectory() const override { return isDir_; }

 private:
  IgnoreFlag flags_;
  bool isDir_;
};

using NameSet = std::unordered_set<std::string>;

const NameSet& BaseIgnoreFileNames() {
  static const NameSet s = {".ds_store", ".localized", ".volumeicon.icns", "thumbs.db",
                            "ehthumbs.db", "ehthumbs_vista.db", "desktop.ini", ".directory"};
  return s;
}
const NameSet& BaseIgnoreDirNames() {
  static const NameSet s = {".git", ".svn", ".hg", ".bzr", ".Trashes", ".AppleDouble", "__MACOSX"};
  return s;
}
const NameSet& IDEIgnoreDirNames() {
  static const NameSet s = {".idea", ".vscode", ".vscode-test", ".vscode-oss-dev", ".vscode-oss-test",
                            ".vscode-oss-dev-test", ".fleet", ".atom", ".c9", "nbproject", ".metadata", ".settings",
                            ".replit", ".codesandbox", ".kemor", ".cursor", ".cursorrules", ".tavish"};
  return s;
}
const NameSet& ThirdPartyIgnoreDirNames() {
  static const NameSet s = {
      "node_modules", "jspm_packages", "bower_components", "venv", ".venv", "__pycache__", "site-packages",
      "python_stub", "__pypackages__", ".mypy_cache", ".pytest_cache", ".tox", ".coverage", ".hypothesis", "vendor",
      ".m2", "bundle", ".bundle", "obj", ".nuget", ".build", "Packages", ".swiftpm", ".dart_tool", ".packages",
      ".pub-cache", "_build", "dist-newstyle", ".stack-work", ".cpcache", ".Rhistory", ".RData", ".julia",
      "lua_modules", "_opam"};
  return s;
}
const NameSet& BuildOutputRootDirNames() {
  static const NameSet s = {"build", "target", "dist", "out", "classes"};
  return s;
}
const std::vector<std::string>& SecretIgnorePatterns() {
  static const std::vector<std::string> v = {
      "**/.env",     "**/.env.*", "**/credentials.*.json", "**/credentials.json", "**/secret.json",
      "**/secrets.json", "**/*.key", "**/*.pem", "**/*.pfx", "**/*.p12", "**/*.crt", "**/*.cer",
      "**/id_rsa",   "**/id_dsa", "**/.ssh/id_*"};
  return v;
}
const NameSet& MediaExtensions() {
  static const NameSet s = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico", ".svg", ".webp", ".avif", ".tiff",
                            ".mp4", ".mp3", ".wav", ".mpg", ".mpeg", ".avi", ".mov", ".flv", ".mkv", ".webm",
                            ".m4a", ".aac", ".ogg", ".wmv", ".rmvb", ".ttf", ".otf", ".woff", ".woff2"};
  return s;
}
const NameSet& ArchiveExtensions() {
  static const NameSet s = {".zip", ".tar", ".tar.gz", ".tgz", ".gz", ".rar", ".7z", ".bz2", ".xz",
                            ".iso", ".dmg", ".war", ".jar", ".egg", ".whl", ".cpio", ".tar.br", ".squashfs"};
  return s;
}
const NameSet& DocumentExtensions() {
  static const NameSet s = {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt",
                            ".pptx", ".odt", ".rtf", ".epub", ".mobi", ".tex"};
  return s;
}
const NameSet& LogTempExtensions() {
  static const NameSet s = {".log", ".tmp", ".temp", ".swp", ".swo", ".pid", ".cache", ".orig", ".part", ".crdownload"};
  return s;
}
const NameSet& IndexIgnoreFileNames() {
  static const NameSet s = {"license", "license.md", "notice",  "notice.txt", "changelog.md", "history.md",
                            "contributors", "version", "changes.md", "codeowners", "manifest.in", "manifest.mf"};
  return s;
}
const NameSet& ValuableNoExtensionFileNames() {
  static const NameSet s = {
      "makefile", "gnumakefile", "taskfile", "justfile", "earthfile", "tiltfile", "dockerfile", "containerfile",
      "dockerrun", "jenkinsfile", "vagrantfile", "berksfile", "cheffile", "gemfile", "rakefile", "guardfile",
      "capfile", "fastfile", "appfile", "brewfile", "snapfile", "scanfile", "deliverfile", "gymfile", "matchfile",
      "podfile", "cartfile", "mintfile", "nixfile", "flake", "procfile", "buildfile", "boxfile", "cakefile",
      "gruntfile", "gulpfile", "readme", "install", "building", "contributing", "authors", "copying", "changelog",
      "todo"};
  return s;
}

std::string_view LastComponent(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True when path is the folder itself or continues it after "/".
bool InsideWorkspace(std::string_view path, std::string_view ws) {
  if (ws.empty() || !path.starts_with(ws)) return false;
  if (path.size() == ws.size()) return true;
  return ws.back() == '/' || path[ws.size()] == '/';
}

bool isKeepingFile(std::string_view filePath) { return LastComponent(filePath).find("sql") != std::string_view::npos; }

struct ProjectIgnoreRegistry {
  std::mutex ignoreMtx;
  std::unordered_map<std::string, std::shared_ptr<ProjectIgnore>> ignoreMap;
};
ProjectIgnoreRegistry& Registry() {
  static auto* r = new ProjectIgnoreRegistry;  // never destroyed: monitors run until the process ends
  return *r;
}

constexpr auto kIgnoreReloadPeriod = std::chrono::seconds(5);

// One thread checks every registered folder's ignore files every 5 s, for the life of the process. It sleeps
// on the steady clock, not the process clock, so tests that drive a fake clock never see its timers.
void StartIgnoreMonitor() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(kIgnoreReloadPeriod);
        std::vector<std::shared_ptr<ProjectIgnore>> all;
        {
          auto& reg = Registry();
          std::lock_guard lock(reg.ignoreMtx);
          for (const auto& [path, pi] : reg.ignoreMap) all.push_back(pi);
        }
        for (const auto& pi : all) {
          try {
            pi->detectAndReload();
          } catch (const std::exception& e) {
            ilog::Errorf("monitor ignore file panic: {}", e.what());
            std::this_thread::sleep_for(std::chrono::seconds(60));
          }
        }
      }
    }).detach();
  });
}

}  // namespace

struct ProjectIgnore::ignoreWrapper {
  util::GitRuleIgnore ignore;
  struct timespec mtime {};
};

std::string IgnoreFlagString(IgnoreFlag f) {
  static const char* kNames[16] = {"OS",        "VCS",       "GitBasedIgnore", "IDE",         "ThirdParty", "BuildOutput",
                                   "Secret",    "Binary",    "Media",          "Archive",     "LargeFile",  "SmallFile",
                                   "Document",  "LogTemp",   "NoExtension",    "SpecificFile"};
  if (f == 0) return "None";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if ((f & (1u << i)) == 0) continue;
    if (!out.empty()) out += "|";
    out += kNames[i];
  }
  return out;
}

std::shared_ptr<IgnoreRule> NewIgnoreRule(IgnoreFlag flags, bool isDirectory) {
  return std::make_shared<FlagRule>(flags, isDirectory);
}
std::shared_ptr<IgnoreRule> NewBaseIgnoreRule(bool isDirectory) { return NewIgnoreRule(IgnoreModeBase, isDirectory); }
std::shared_ptr<IgnoreRule> NewIndexIgnoreRule(bool isDirectory) { return NewIgnoreRule(IgnoreModeIndex, isDirectory); }

std::string GetRelativePath(std::string_view workspacePath, std::string_view filePath) {
  std::string_view rel = filePath;
  if (rel.starts_with(workspacePath)) rel.remove_prefix(workspacePath.size());
  if (rel.starts_with('/')) rel.remove_prefix(1);
  return std::string(rel);
}

bool PathContainsIgnoredDir(std::string_view path, const std::unordered_set<std::string>& set) {
  if (path.empty() || path == ".") return false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (set.count(std::string(part))) return true;
    // an entry ".x" that the part ends with (longer than it) is the part's tail from one of its dots
    for (size_t dot = part.find('.', 1); dot != std::string_view::npos && dot + 1 < part.size(); dot = part.find('.', dot + 1)) {
      if (set.count(std::string(part.substr(dot)))) return true;
    }
    i = j + 1;
  }
  return false;
}

bool MatchIgnorePattern(std::string_view pattern, std::string_view filePath, std::string_view fileName) {
  if (pattern.starts_with("**/")) pattern.remove_prefix(3);
  if (pattern.find('/') == std::string_view::npos) return util::ignore::GlobMatch(pattern, fileName) == 1;
  auto split = [](std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (true) {
      size_t j = s.find('/', i);
      if (j == std::string_view::npos) {
        out.push_back(s.substr(i));
        break;
      }
      out.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  auto parts = split(filePath);
  auto pats = split(pattern);
  if (pats.size() > parts.size()) return false;
  for (size_t start = 0; start + pats.size() <= parts.size(); ++start) {
    bool all = true;
    for (size_t k = 0; k < pats.size() && all; ++k) all = util::ignore::GlobMatch(pats[k], parts[start + k]) == 1;
    if (all) return true;
  }
  return false;
}

std::string GetRootSubDir(std::string_view relativePath) {
  for (const auto& c : util::ignore::SplitPathComponents(relativePath)) return c;
  return "";
}

namespace {
std::atomic<uint64_t> g_ignoreGenerations{0};
}

ProjectIgnore::ProjectIgnore(std::string workspacePath)
    : workspacePath_(std::move(workspacePath)), generation_(g_ignoreGenerations.fetch_add(1) + 1) {}

void ProjectIgnore::bumpGeneration() { generation_.store(g_ignoreGenerations.fetch_add(1) + 1, std::memory_order_release); }
ProjectIgnore::~ProjectIgnore() = default;

void ProjectIgnore::serIgnoreFileNames() {
  std::unique_lock lock(mutex_);
  ignoreFileNames_ = {".gitignore", ".aiignore", ".kemorignore"};
}

std::shared_ptr<ProjectIgnore::ignoreWrapper> ProjectIgnore::LoadIgnoreFile(const std::string& filePath) const {
  ilog::Info("load ignore file:" + filePath);
  try {
    auto g = util::NewGitRuleIgnore(workspacePath_, filePath);
    if (!g) {
      ilog::Errorf("load {} failed: {}", filePath, g.error().String());
      return nullptr;
    }
    auto w = std::make_shared<ignoreWrapper>();
    w->ignore = std::move(*g);
    return w;
  } catch (const std::exception& e) {
    ilog::Errorf("load ignore file panic: {}", e.what());
    return nullptr;
  }
}

void ProjectIgnore::LoadWorkspace() {
  std::unique_lock lock(mutex_);
  for (const auto& name : ignoreFileNames_) {
    std::string path = util::pathx::Join(workspacePath_, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (auto w = LoadIgnoreFile(path)) {
      w->mtime = st.st_mtim;
      ignoreWrappers_[name] = std::move(w);
    }
  }
  bumpGeneration();
}

void ProjectIgnore::detectAndReload() {
  std::unique_lock lock(mutex_);
  for (const auto& name : ignoreFileNames_) {
    std::string path = util::pathx::Join(workspacePath_, name);
    struct stat st {};
    auto it = ignoreWrappers_.find(name);
    if (::stat(path.c_str(), &st) != 0) {
      if (it != ignoreWrappers_.end()) {
        ilog::Debugf("detect {} not exist, delete", path);
        ignoreWrappers_.erase(it);
        bumpGeneration();
      }
      continue;
    }
    if (it != ignoreWrappers_.end() && it->second->mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second->mtime.tv_nsec == st.st_mtim.tv_nsec) {
      continue;
    }
    ilog::Infof("detect {} changed, reload", path);
    if (auto w = LoadIgnoreFile(path)) {
      w->mtime = st.st_mtim;
      ignoreWrappers_[name] = std::move(w);
    }
    bumpGeneration();
  }
}

std::vector<std::string> ProjectIgnore::LoadedIgnoreFiles() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, w] : ignoreWrappers_) out.push_back(name);
  return out;
}

bool ProjectIgnore::isUserIgnored(const std::vector<std::string>& components, bool isDir) const {
  std::shared_lock lock(mutex_);
  for (const auto& [name, w] : ignoreWrappers_) {
    if (w && w->ignore.Matcher && w->ignore.Matcher->Match(components, isDir)) return true;
  }
  return false;
}

bool ProjectIgnore::IsIgnored(std::string_view filePathIn, const struct stat* fileInfo, const IgnoreRule* rule,
                              const util::IndexFileInfo* known) const {
  std::string filePath = util::pathx::Clean(filePathIn);
  if (!InsideWorkspace(filePath, workspacePath_)) return !isKeepingFile(filePath);
  if (rule == nullptr) return true;
  const IgnoreFlag flags = rule->GetFlags();
  if (flags == 0) return false;
  const std::string rel = GetRelativePath(workspacePath_, filePath);
  const std::string_view fileName = LastComponent(filePath);
  const std::string ext = util::LowerASCII(util::FileExtension(filePath));
  const bool isDir = rule->IsDirectory();
  const std::string_view relLast = LastComponent(rel);

  // Categories every path is tested against.
  if ((flags & IgnoreOS) && BaseIgnoreFileNames().count(util::LowerASCII(fileName))) return true;
  if ((flags & IgnoreVCS) &&
      (PathContainsIgnoredDir(rel, BaseIgnoreDirNames()) || (isDir && BaseIgnoreDirNames().count(std::string(fileName))))) {
    return true;
  }
  if ((flags & IgnoreThirdParty) && (PathContainsIgnoredDir(rel, ThirdPartyIgnoreDirNames()) ||
                                     (isDir && ThirdPartyIgnoreDirNames().count(std::string(relLast))))) {
    return true;
  }
  if ((flags & IgnoreGitBasedIgnore) && isUserIgnored(util::ignore::SplitPathComponents(filePath), isDir)) return true;
  if ((flags & IgnoreIDE) && (PathContainsIgnoredDir(rel, IDEIgnoreDirNames()) ||
                              (isDir && IDEIgnoreDirNames().count(std::string(relLast))))) {
    return true;
  }
  if (flags & IgnoreBuildOutput) {
    std::string root = GetRootSubDir(rel);
    if (!root.empty() && BuildOutputRootDirNames().count(root)) return true;
  }
  if (isDir) return false;

  // Categories of files only.
  if (flags & IgnoreSecret) {
    for (const auto& p : SecretIgnorePatterns()) {
      if (MatchIgnorePattern(p, filePath, fileName)) return true;
    }
  }
  if ((flags & IgnoreMedia) && MediaExtensions().count(ext)) return true;
  if ((flags & IgnoreArchive) && ArchiveExtensions().count(ext)) return true;
  if ((flags & IgnoreDocument) && DocumentExtensions().count(ext)) return true;
  if ((flags & IgnoreLogTemp) && LogTempExtensions().count(ext)) return true;
  const std::string lowerName = util::LowerASCII(fileName);
  if ((flags & IgnoreNoExtension) && ext.empty() && !ValuableNoExtensionFileNames().count(lowerName)) return true;
  if ((flags & IgnoreSpecificFile) && IndexIgnoreFileNames().count(lowerName)) return true;
  if (flags & (IgnoreLargeFile | IgnoreSmallFile | IgnoreBinary)) {
    auto info = known ? *known : util::IsIndexFile(filePath, fileInfo);
    if ((flags & IgnoreLargeFile) && info.IsLarge) return true;
    if ((flags & IgnoreSmallFile) && info.IsSmall) return true;
    if ((flags & IgnoreBinary) && info.IsBinary) return true;
  }
  return false;
}

std::shared_ptr<ProjectIgnore> NewProjectIgnore(const std::string& workspacePath) {
  auto& reg = Registry();
  std::lock_guard lock(reg.ignoreMtx);
  // Only usable folders are registered: a registered path needs no second look at the disk.
  if (auto it = reg.ignoreMap.find(workspacePath); it != reg.ignoreMap.end()) return it->second;
  if (util::IsIllegalExistingWorkspace(workspacePath)) return std::make_shared<ProjectIgnore>(workspacePath);
  auto pi = std::make_shared<ProjectIgnore>(workspacePath);
  pi->serIgnoreFileNames();
  pi->LoadWorkspace();
  reg.ignoreMap.emplace(workspacePath, pi);
  StartIgnoreMonitor();
  return pi;
}

namespace {

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// The entries of dir in byte order of names; false when it cannot be read.
bool ReadSorted(const std::string& dir, std::vector<DirEntry>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    DirEntry entry{std::string(n), false};
    if (e->d_type == DT_DIR) {
      entry.isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      std::string full = dir + "/" + entry.name;
      entry.isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// Walks dir; true when the walk must end (an error or ErrSkipAll, kept in result).
bool WalkInto(const base::Context& ctx, const ProjectIgnore* ignore, const std::string& dir,
              const std::function<std::optional<base::Error>(const std::string&)>& handler, WalkResult& result,
              bool& stopped) {
  std::vector<DirEntry> entries;
  if (!ReadSorted(dir, entries)) return false;
  FlagRule dirRule(IgnoreModeAll, true), fileRule(IgnoreModeAll, false);
  for (const auto& e : entries) {
    if (ctx.Done()) {
      result.Err = ctx.Err().value_or(base::ErrCanceled);
      return true;
    }
    std::string path = dir == "/" ? "/" + e.name : dir + "/" + e.name;
    if (ignore != nullptr && ignore->IsIgnored(path, e.isDir ? static_cast<const IgnoreRule&>(dirRule) : fileRule)) {
      ++result.IgnoredCount;
      continue;
    }
    if (e.isDir) {
      if (WalkInto(ctx, ignore, path, handler, result, stopped)) return true;
      continue;
    }
    auto err = handler(path);
    if (!err) continue;
    if (err->Is(ErrSkipDir)) return false;
    if (err->Is(ErrSkipAll)) {
      stopped = true;
      return true;
    }
    result.Err = std::move(*err);
    return true;
  }
  return false;
}

}  // namespace

WalkResult WalkDirectory(const base::Context& ctx, const ProjectIgnore* ignore, const std::string& folder,
                         const std::function<std::optional<base::Error>(const std::string& path)>& handler) {
  WalkResult result;
  bool stopped = false;
  std::string root = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  WalkInto(ctx, ignore, root, handler, result, stopped);
  return result;
}

}  // namespace kemor::indexing
