#pragma once
// The project's system rule file (.tavish/rules/project_rule.md under the workspace root), appended to
// the system prompts of model requests, and the display name of a chat context's preferred language.
#include <string>

#include "base/context.h"

namespace kemor::definition {
struct FreeInputChatContext;
}

namespace kemor::chat::systemrule {

// Only this many characters (code points) of the rule file are used.
inline constexpr int maxSystemRuleSize = 10000;
inline constexpr char kSystemRuleRelativePath[] = ".tavish/rules/project_rule.md";
// Between the system prompt and the rules.
inline constexpr char kSystemRuleJoiner[] = "\n\n以下为附加要求，必须遵循以下原则：\n";

struct AppendSystemRuleReq {
  std::string OriginSystemPrompt;
  std::string SessionId;
  std::string RequestId;
  bool IsEnableProjectRule = false;
  std::string Scene;  // the caller, such as "commit_msg" or "ai_agent"
};

// The system prompt with the rules appended when the project rule is enabled and there are any.
std::string AppendSystemRules(const base::Context& ctx, const AppendSystemRuleReq& req);
// The first 10000 characters of the rule file, or empty text; a read is reported as "fetch-system-rule".
std::string GetSystemRuleInfo(const base::Context& ctx, const std::string& requestId, const std::string& scene);
bool IsSystemRuleExists(const base::Context& ctx);
// The display name of the preferred language ("zh-cn" gives "中文"); an unknown code as it came.
std::string FetchPreferredLanguage(const definition::FreeInputChatContext& chatContext);
void reportSystemRuleFetchEvent(const base::Context& ctx, const std::string& requestId, const std::string& scene);

}  // namespace kemor::chat::systemrule
