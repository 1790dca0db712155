#pragma once
// fetch_rules: the content of project rules by name, as the tool factory builds it. Least form until the
// tool lands: the constructor gives no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::projectrule {

namespace kit = ::kemor::agent_graph::tool;

struct FetchRuleConfig {
  std::string WorkspacePath;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewFetchRuleTool(const FetchRuleConfig& config);

}  // namespace kemor::chat::agents::tool::projectrule
