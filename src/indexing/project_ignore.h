#pragma once
// Which paths of a workspace folder are ignored: sixteen built-in categories of clutter (editor and
// version-control folders, dependencies, build output, secrets, media, archives, documents, logs, files
// without extension, ...), the folder's ignore files (".gitignore", ".aiignore", ".kemorignore" at its
// root, re-read when they change) and the content classification of util/file_kind. The caller picks the
// categories with an IgnoreRule. One registered ProjectIgnore per folder path for the process
// (NewProjectIgnore); the file tools, the workspace walk and the workspace tree all use it.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "util/file_kind.h"

namespace kemor::util {
struct GitRuleIgnore;
}

namespace kemor::indexing {

using IgnoreFlag = uint32_t;
inline constexpr IgnoreFlag IgnoreOS = 0x1;
inline constexpr IgnoreFlag IgnoreVCS = 0x2;
inline constexpr IgnoreFlag IgnoreGitBasedIgnore = 0x4;
inline constexpr IgnoreFlag IgnoreIDE = 0x8;
inline constexpr IgnoreFlag IgnoreThirdParty = 0x10;
inline constexpr IgnoreFlag IgnoreBuildOutput = 0x20;
inline constexpr IgnoreFlag IgnoreSecret = 0x40;
inline constexpr IgnoreFlag IgnoreBinary = 0x80;
inline constexpr IgnoreFlag IgnoreMedia = 0x100;
inline constexpr IgnoreFlag IgnoreArchive = 0x200;
inline constexpr IgnoreFlag IgnoreLargeFile = 0x400;
inline constexpr IgnoreFlag IgnoreSmallFile = 0x800;
inline constexpr IgnoreFlag IgnoreDocument = 0x1000;
inline constexpr IgnoreFlag IgnoreLogTemp = 0x2000;
inline constexpr IgnoreFlag IgnoreNoExtension = 0x4000;
inline constexpr IgnoreFlag IgnoreSpecificFile = 0x8000;
// What keeps a path out of trees, listings and file lists.
inline constexpr IgnoreFlag IgnoreModeBase = IgnoreOS | IgnoreVCS | IgnoreThirdParty;
// What keeps a file out of the indexes: every category.
inline constexpr IgnoreFlag IgnoreModeIndex = 0xFFFF;
// The file tools' walk: the base set and the user's ignore files.
inline constexpr IgnoreFlag IgnoreModeAll = IgnoreModeBase | IgnoreGitBasedIgnore;

// "None" for 0, else the names of the set bits from the lowest up joined by "|" (unknown bits left out).
std::string IgnoreFlagString(IgnoreFlag f);

class IgnoreRule {
 public:
  virtual ~IgnoreRule() = default;
  virtual IgnoreFlag GetFlags() const = 0;
  virtual bool IsDirectory() const = 0;
};

std::shared_ptr<IgnoreRule> NewIgnoreRule(IgnoreFlag flags, bool isDirectory);
// The base set.
std::shared_ptr<IgnoreRule> NewBaseIgnoreRule(bool isDirectory);
// The index set.
std::shared_ptr<IgnoreRule> NewIndexIgnoreRule(bool isDirectory);

class ProjectIgnore {
 public:
  // A rule set that loads no ignore file and starts no monitor: it answers from the built-in categories
  // and the content classification only. NewProjectIgnore gives the shared, loaded one.
  explicit ProjectIgnore(std::string workspacePath);
  ~ProjectIgnore();
  ProjectIgnore(const ProjectIgnore&) = delete;
  ProjectIgnore& operator=(const ProjectIgnore&) = delete;

  const std::string& WorkspacePath() const { return workspacePath_; }

  // True when the rule's categories leave the path (absolute) out. A path outside the workspace folder
  // (compared component-wise) is ignored unless its name contains "sql"; no rule ignores everything; a rule
  // without categories nothing. fileInfo, when given, is the file's status for the content classification.
  // known, when given, is the file's classification (util::ClassifyIndexFile), so the file is not read again.
  bool IsIgnored(std::string_view filePath, const struct stat* fileInfo, const IgnoreRule* rule,
                 const util::IndexFileInfo* known = nullptr) const;
  bool IsIgnored(std::string_view filePath, const IgnoreRule& rule) const { return IsIgnored(filePath, nullptr, &rule); }

  // Loads the ignore files that exist.
  void LoadWorkspace();
  // Reloads the ignore files whose modification time changed, drops the ones that disappeared.
  void detectAndReload();
  // Names of the ignore files loaded now, in name order.
  std::vector<std::string> LoadedIgnoreFiles() const;
  // Changes whenever the loaded ignore files change; no two rule sets of the process share a value. Equal
  // values mean equal answers for an unchanged path.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct ignoreWrapper;
  friend std::shared_ptr<ProjectIgnore> NewProjectIgnore(const std::string& workspacePath);
  void serIgnoreFileNames();
  std::shared_ptr<ignoreWrapper> LoadIgnoreFile(const std::string& filePath) const;
  bool isUserIgnored(const std::vector<std::string>& components, bool isDir) const;

  std::string workspacePath_;
  mutable std::shared_mutex mutex_;
  std::vector<std::string> ignoreFileNames_{".gitignore"};
  std::map<std::string, std::shared_ptr<ignoreWrapper>> ignoreWrappers_;
  std::atomic<uint64_t> generation_;
  void bumpGeneration();
};

// The registered rule set of the folder (the path text exactly as given), made, loaded and watched every
// 5 s on first use. An unusable workspace path gets an unregistered set that loads nothing.
std::shared_ptr<ProjectIgnore> NewProjectIgnore(const std::string& workspacePath);

// Path helpers of the categories.
// filePath without the leading workspacePath and one "/" after it.
std::string GetRelativePath(std::string_view workspacePath, std::string_view filePath);
// A component of path is in the set, or ends with one of its entries that begins with "." (my.git).
bool PathContainsIgnoredDir(std::string_view path, const std::unordered_set<std::string>& set);
// A secret-style pattern ("**/x", "**/.ssh/id_*") against a path and its file name.
bool MatchIgnorePattern(std::string_view pattern, std::string_view filePath, std::string_view fileName);
// The first non-empty component of a relative path.
std::string GetRootSubDir(std::string_view relativePath);

// Returned by a walk handler: the remaining files of that file's folder are skipped.
extern const base::Error ErrSkipDir;
// Returned by a walk handler: the walk ends without an error.
extern const base::Error ErrSkipAll;

struct WalkResult {
  int IgnoredCount = 0;
  std::optional<base::Error> Err;
};

// Walks folder recursively in lexical order of names, leaving out what `ignore` excludes under
// IgnoreModeAll (nothing when it is null), and calls handler with the path (folder joined with the relative
// path) of every other file. ErrSkipDir from the handler skips the rest of that folder; ErrSkipAll ends the
// walk; any other error ends it and is returned. Unreadable folders are passed over.
WalkResult WalkDirectory(const base::Context& ctx, const ProjectIgnore* ignore, const std::string& folder,
                         const std::function<std::optional<base::Error>(const std::string& path)>& handler);

}  // namespace kemor::indexing
