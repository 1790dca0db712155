#pragma once
// Path rules shared by the engine: normalising, containment, blocked system folders, workspace checks,
// the workspace ignore file, directory walking and workspace naming.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "util/ignore/ignore.h"

namespace kemor::util {

namespace pathx {
// Lexical clean in the manner of a slash-separated path: "." dropped, ".." folded, "" gives ".".
std::string Clean(std::string_view path);
std::string Join(std::string_view a, std::string_view b);
std::string Base(std::string_view path);
std::string Dir(std::string_view path);
// The path with its symbolic links resolved as far as it exists; the rest is appended as written.
// Relative paths and the empty path come back cleaned only.
std::string ResolveLinks(std::string_view path);
}  // namespace pathx

using OSType = std::string;

std::string NormalizePath(std::string_view path);
// Both paths have their symbolic links resolved before the comparison.
bool IsSubPath(std::string_view child, std::string_view parent);
bool IsPathEqualToWorkspace(std::string_view filePath, std::string_view workspacePath);

struct PathBlacklistChecker {
  std::vector<std::string> macOSBlacklist;
  std::vector<std::string> linuxBlacklist;
  std::vector<std::string> windowsBlacklist;

  bool IsPathBlacklisted(const OSType& os, std::string_view path) const;
};

PathBlacklistChecker NewPathBlacklistChecker();
PathBlacklistChecker NewPathBlacklistCheckerFromString(std::string_view config);
// True when the path (its links resolved) is blacklisted on the running system.
bool CheckPath(std::string_view path, std::string_view blacklist);
// The running system: "linux", "darwin" or "windows".
OSType CurrentOSType();

bool IsIllegalWorkspace(std::string_view workspacePath);
bool IsIllegalExistingWorkspace(std::string_view workspacePath);

struct GitRuleIgnore {
  std::shared_ptr<ignore::Matcher> Matcher;
  std::string WorkspacePath;

  GitRuleIgnore Clone() const;
  bool MatchPath(std::string_view target, bool isDir) const;
};

base::Result<GitRuleIgnore> NewGitRuleIgnore(const std::string& workspacePath, const std::string& ignoreFilePath);
std::optional<GitRuleIgnore> NewKemorIgnore(const std::string& workspacePath);
// MatchPath through an optional value: nothing means nothing is ignored.
bool MatchPath(const std::optional<GitRuleIgnore>& rules, std::string_view target, bool isDir);

using FileFilterFn = std::function<bool(const base::Context&, const std::string&)>;
using DirFilterFn = std::function<bool(const base::Context&, const std::string&)>;
using FileHandleFn = std::function<void(const base::Context&, const std::string&)>;
using DirHandleFn = std::function<void(const base::Context&, const std::string&)>;
using BatchFileHandleFn = std::function<void(const base::Context&, const std::vector<std::string>&)>;

struct WalkOptions {
  FileFilterFn FileFilter;
  DirFilterFn DirFilter;
  FileHandleFn FileHandle;
  DirHandleFn DirHandle;
  bool Recursive = false;
  int BatchSize = 0;
  BatchFileHandleFn BatchFileHandle;
};
using WalkOption = std::function<void(WalkOptions&)>;

WalkOption WithFileFilter(FileFilterFn f);
WalkOption WithDirFilter(DirFilterFn f);
WalkOption WithFileHandle(FileHandleFn f);
WalkOption WithDirHandle(DirHandleFn f);
WalkOption WithBatchSize(int n);
WalkOption WithBatchFileHandle(BatchFileHandleFn f);
WalkOption WithRecursive(bool r);
WalkOptions ApplyWalkOptions(const std::vector<WalkOption>& opts);

struct WalkMetric {
  int FilteredFileCount = 0;
  int FilteredDirCount = 0;
  int HandledFileCount = 0;
  int HandledDirCount = 0;
  int HandledBatchFileCount = 0;
};

std::optional<WalkMetric> WalkDirectory(const base::Context& ctx, const std::string& dirPath,
                                        const std::vector<WalkOption>& opts);

std::string GetProjectName(std::string_view workspacePath);
std::string CalProjectLocationHash(std::string_view projectPath);

}  // namespace kemor::util
