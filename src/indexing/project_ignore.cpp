#include "indexing/project_ignore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/ignore/ignore.h"
#include "util/paths.h"

namespace kemor::indexing {

const base::Error ErrSkipDir = base::Error("skip this directory");
const base::Error ErrSkipAll = base::Error("skip all remaining files and directories");

namespace {

class FlagRule : public IgnoreRule {
 public:
  FlagRule(IgnoreFlag flags, bool isDir) : flags_(flags), isDir_(isDir) {}
  IgnoreFlag GetFlags() const override { return flags_; }
  bool IsDirectory() const override { return isDir_; }

 private:
  IgnoreFlag flags_;
  bool isDir_;
};

constexpr std::array<std::string_view, 6> kOSFileNames = {".DS_Store", "Thumbs.db", "desktop.ini",
                                                          "ehthumbs.db", ".Spotlight-V100", ".Trashes"};
constexpr std::array<std::string_view, 5> kVCSFolderNames = {".git", ".svn", ".hg", ".bzr", "CVS"};
constexpr std::array<std::string_view, 6> kThirdPartyFolderNames = {"node_modules", "bower_components",
                                                                    "jspm_packages", "__pycache__",
                                                                    ".venv",        "site-packages"};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// True when rules ignore the cleaned absolute path (no link resolution: the path stays as the walk built it).
bool RulesMatch(const util::GitRuleIgnore* rules, const std::string& cleanPath, bool isDir) {
  if (rules == nullptr || !rules->Matcher) return false;
  return rules->Matcher->Match(util::ignore::SplitPathComponents(cleanPath), isDir);
}

}  // namespace

std::shared_ptr<IgnoreRule> NewBaseIgnoreRule(bool isDirectory) {
  return std::make_shared<FlagRule>(IgnoreModeBase, isDirectory);
}
std::shared_ptr<IgnoreRule> NewIgnoreRule(IgnoreFlag flags, bool isDirectory) {
  return std::make_shared<FlagRule>(flags, isDirectory);
}

ProjectIgnore::ProjectIgnore(std::string workspacePath) : workspacePath_(util::pathx::Clean(workspacePath)) {
  if (auto g = util::NewGitRuleIgnore(workspacePath_, util::pathx::Join(workspacePath_, ".gitignore"))) {
    gitIgnore_ = std::make_unique<util::GitRuleIgnore>(std::move(*g));
  }
  if (auto k = util::NewKemorIgnore(workspacePath_)) kemorIgnore_ = std::make_unique<util::GitRuleIgnore>(std::move(*k));
}

ProjectIgnore::~ProjectIgnore() = default;

bool ProjectIgnore::IsIgnored(std::string_view filePath, const IgnoreRule& rule) const {
  const IgnoreFlag flags = rule.GetFlags();
  if (flags == 0) return false;
  std::string path = util::pathx::Clean(filePath);
  if (path != workspacePath_ && !(path.size() > workspacePath_.size() && path.starts_with(workspacePath_) &&
                                   (workspacePath_ == "/" || path[workspacePath_.size()] == '/'))) {
    return true;
  }
  if (path == workspacePath_) return false;
  const bool isDir = rule.IsDirectory();
  // the categories judge the entry by its own name: a walk never enters an ignored folder, and a folder
  // named by its path is listed with its entries judged one by one
  std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
  if ((flags & IgnoreOS) && OneOf(kOSFileNames, name)) return true;
  if (isDir && (flags & IgnoreVCS) && OneOf(kVCSFolderNames, name)) return true;
  if (isDir && (flags & IgnoreThirdParty) && OneOf(kThirdPartyFolderNames, name)) return true;
  if (flags & IgnoreGitBasedIgnore) {
    if (RulesMatch(gitIgnore_.get(), path, isDir) || RulesMatch(kemorIgnore_.get(), path, isDir)) return true;
  }
  return false;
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
