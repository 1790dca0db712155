#include "chat/agents/tool/projectrule/fetch_rule.h"

namespace kemor::chat::agents::tool::projectrule {

// fetch_rules.
base::Result<std::shared_ptr<kit::InvokableTool>> NewFetchRuleTool(const FetchRuleConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::agents::tool::projectrule
