#pragma once
// fetch_rules: the content of project rules that the prompt lists only by name. Each rule read counts as an
// effective rule of the request (telemetry, and a rule reference for the memory system). Rule problems
// never fail the call: unknown, empty, unreadable or out-of-folder names are skipped.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::projectrule {

namespace kit = ::kemor::agent_graph::tool;

struct FetchRuleConfig {
  std::string WorkspacePath;
};

struct FetchRuleRequest {
  std::vector<std::string> RuleNames;
  std::string Explanation;
  KEMOR_FIELDS(io("rule_names", s.RuleNames); io("explanation", s.Explanation);)
};
KEMOR_RECORD(FetchRuleRequest);

// The tool's own view of a rule: "name", "description", "trigger", "glob", "filePath" and "content".
struct ProjectRule {
  std::string Name;
  std::map<std::string, std::string> MetaData;
  std::string Content;
  KEMOR_FIELDS(io("Name", s.Name); io("MetaData", s.MetaData); io("Content", s.Content);)
};
KEMOR_RECORD(ProjectRule);

struct FetchRuleResponse {
  std::map<std::string, ProjectRule> Rules;  // by the name as requested
  std::string WorkspacePath;
  KEMOR_FIELDS(io("Rules", s.Rules); io("WorkspacePath", s.WorkspacePath);)
};
KEMOR_RECORD(FetchRuleResponse);

// Never fails.
base::Result<std::shared_ptr<kit::InvokableTool>> NewFetchRuleTool(const FetchRuleConfig& config);

// The rule's name, metadata and content; the lookup's error. Names holding "/", "\" or ".." are refused.
base::Result<ProjectRule> readProjectRule(const std::string& ruleName, const std::string& workspacePath);
// filePath relative to the workspace; filePath itself when either is empty or none can be formed.
std::string getRelativePath(const std::string& workspacePath, const std::string& filePath);

}  // namespace kemor::chat::agents::tool::projectrule
