#pragma once
// Project rule files: Markdown files with a front-matter block under <workspace>/.kemor/rules, read into
// ProjectRule records. Nothing is cached; every call reads the file afresh.
#include <memory>
#include <string>
#include <vector>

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

// The rules whose trigger is one of `triggers`, in the scan order of the rules folder (depth first, names
// in lexical order, links to folders not followed). 10400 for no trigger or one that is not valid; a
// missing rules folder gives none; a folder that cannot be read fails with 10500.
base::Result<std::vector<std::shared_ptr<::kemor::prompt::ProjectRule>>> GetProjectRulesByTrigger(
    const std::string& workspace, const std::vector<std::string>& triggers);

// The workspace root's agents file, cut at 500 lines or 30000 bytes.
struct AgentsMDScan {
  std::string Content;
  std::string RelativePath;
  int64_t TotalLines = 0;
  int64_t KeptLines = 0;
  int64_t FileSize = 0;
  int64_t ContentSize = 0;
};
AgentsMDScan ScanAgentsMDFile(const std::string& workspace);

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
