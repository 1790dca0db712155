#include "chat/agents/coder/router.h"

#include <set>
#include <string>

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "chat/agents/support/confirm_rules.h"

namespace kemor::chat::agents::coder {

bool needUserConfirm(const base::Context& ctx, ::kemor::agent_graph::definition::Message& message,
                     const std::shared_ptr<std::vector<::kemor::agent_graph::llms::Tool>>& lastTools) {
  if (message.ToolCalls.empty()) return false;
  std::set<std::string> offered;
  if (lastTools) {
    for (const auto& t : *lastTools) {
      if (t.Function) offered.insert(t.Function->Name);
    }
  }
  bool marked = false;
  for (auto& call : message.ToolCalls) {
    if (lastTools && !offered.contains(call.Function.Name)) continue;
    if (!support::NeedUserConfirm(ctx, call)) continue;
    support::MarkNeedUserConfirm(ctx, call);
    marked = true;
  }
  return marked;
}

}  // namespace kemor::chat::agents::coder
