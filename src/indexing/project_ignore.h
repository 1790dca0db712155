#pragma once
// Which paths of a workspace the file tools and the walk of the file index leave out: OS files,
// version-control folders, dependency folders and the paths of the workspace's ignore files
// (".gitignore" and ".kemorignore" at its root).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace kemor::util {
struct GitRuleIgnore;
}

namespace kemor::indexing {

using IgnoreFlag = uint32_t;
inline constexpr IgnoreFlag IgnoreOS = 1;
inline constexpr IgnoreFlag IgnoreVCS = 2;
inline constexpr IgnoreFlag IgnoreGitBasedIgnore = 4;
inline constexpr IgnoreFlag IgnoreThirdParty = 16;
inline constexpr IgnoreFlag IgnoreModeBase = IgnoreOS | IgnoreVCS | IgnoreThirdParty;
inline constexpr IgnoreFlag IgnoreModeAll = IgnoreModeBase | IgnoreGitBasedIgnore;

class IgnoreRule {
 public:
  virtual ~IgnoreRule() = default;
  virtual IgnoreFlag GetFlags() const = 0;
  virtual bool IsDirectory() const = 0;
};

// A rule with the categories IgnoreModeBase.
std::shared_ptr<IgnoreRule> NewBaseIgnoreRule(bool isDirectory);
std::shared_ptr<IgnoreRule> NewIgnoreRule(IgnoreFlag flags, bool isDirectory);

class ProjectIgnore {
 public:
  // Reads the ignore files of the workspace root once; missing files ignore nothing.
  explicit ProjectIgnore(std::string workspacePath);
  ~ProjectIgnore();
  ProjectIgnore(const ProjectIgnore&) = delete;
  ProjectIgnore& operator=(const ProjectIgnore&) = delete;

  const std::string& WorkspacePath() const { return workspacePath_; }
  // True when the rule's categories leave the path out. A path outside the workspace counts as ignored;
  // a rule without categories ignores nothing.
  bool IsIgnored(std::string_view filePath, const IgnoreRule& rule) const;

 private:
  std::string workspacePath_;
  std::unique_ptr<util::GitRuleIgnore> gitIgnore_;
  std::unique_ptr<util::GitRuleIgnore> kemorIgnore_;
};

// Returned by a walk handler: the remaining files of that file's folder are skipped.
extern const base::Error ErrSkipDir;
// Returned by a walk handler: the walk ends without an error.
extern const base::Error ErrSkipAll;

struct WalkResult {
  int IgnoredCount = 0;
  std::optional<base::Error> Err;
};

// Walks folder recursively in lexical order of names, leaving out what `ignore` excludes under all its
// categories (nothing when it is null), and calls handler with the path (folder joined with the relative
// path) of every other file. ErrSkipDir from the handler skips the rest of that folder; ErrSkipAll ends the
// walk; any other error ends it and is returned. Unreadable folders are passed over.
WalkResult WalkDirectory(const base::Context& ctx, const ProjectIgnore* ignore, const std::string& folder,
                         const std::function<std::optional<base::Error>(const std::string& path)>& handler);

}  // namespace kemor::indexing
