#pragma once
// Gitignore-style patterns based at a folder, and a matcher over a list of them.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::util::ignore {

// 0: the pattern does not apply, 1: it ignores the path, 2: it re-includes the path.
enum MatchResult : int { NoMatch = 0, Exclude = 1, Include = 2 };

class Pattern {
 public:
  virtual ~Pattern() = default;
  virtual MatchResult Match(const std::vector<std::string>& path, bool isDir) const = 0;
};

class Matcher {
 public:
  virtual ~Matcher() = default;
  // True when the path is ignored.
  virtual bool Match(const std::vector<std::string>& path, bool isDir) const = 0;
  virtual std::shared_ptr<Matcher> Clone() const = 0;
};

std::shared_ptr<Pattern> ParsePattern(const std::string& line, const std::vector<std::string>& domain);
std::shared_ptr<Matcher> NewMatcher(std::vector<std::shared_ptr<Pattern>> patterns);

// Reads an ignore file; patterns are based at the workspace folder. Open errors come back as they are.
base::Result<std::shared_ptr<Matcher>> ParseIgnoreFile(const std::string& workspacePath,
                                                       const std::string& ignoreFilePath);

// Shell-style match of one path component; -1 when the glob is malformed, 0 no match, 1 match.
int GlobMatch(std::string_view glob, std::string_view name);

// Splits at "/" dropping empty parts.
std::vector<std::string> SplitPathComponents(std::string_view path);

}  // namespace kemor::util::ignore
