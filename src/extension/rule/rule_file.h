#pragma once
// Project rule files: Markdown files with a front-matter block under <workspace>/.kemor/rules, read into
// ProjectRule records. Nothing is cached; every call reads the file afresh.
#include <string>

#include "base/result.h"
#include "prompt/inputs.h"

namespace kemor::extension::rule {

inline constexpr int64_t kRuleMaxCharacterLimit = 100000;

// <workspace>/.kemor/rules
std::string GetRuleFileDir(const std::string& workspace);
// The rule's file: the name with ".md" when that file exists, else with ".mdc" when that exists, else
// with ".md" (a name already ending in ".md" / ".mdc" is not extended again).
std::string GetRuleFilePath(const std::string& workspace, const std::string& name);
// The file's path relative to the rules folder, extension included; empty when none can be formed.
std::string GetRuleName(const std::string& rulesDir, const std::string& filePath);
// The file read into a rule; fails (10500 "Failed to read rule file: <cause>") only when it cannot be read.
// A broken front matter sets HasFormatErr and falls back to a manual rule.
base::Result<::kemor::prompt::ProjectRule> ReadRuleFile(const std::string& rulesDir, const std::string& filePath);
// 10400 "Rule name cannot be empty"; 30404 "Rule file does not exist: <path>" when there is no file, or
// when the name's path would lie outside the rules folder.
base::Result<::kemor::prompt::ProjectRule> GetProjectRuleByName(const std::string& workspace, const std::string& name);

// The front-matter reader: trigger, description, glob and body, or the reader's error (codes 70001 and
// 70400, which never leave this package).
struct RuleFormatFields {
  std::string Trigger;
  std::string Description;
  std::string Glob;
  std::string Body;
  int64_t ErrCode = 0;
  std::string ErrMsg;
};
RuleFormatFields getFormatFields(const std::string& text);

}  // namespace kemor::extension::rule
