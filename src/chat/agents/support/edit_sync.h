#pragma once
// The progress of one edit-tool call towards the client: each Sync pushes the call as "RUNNING" with the
// edit's current state as its results. The stream handler and the tool parameters hand one to each edit.
#include <string>

#include "agent-graph/definition/message.h"
#include "base/context.h"

namespace kemor::chat::agents::tool::apply {
struct EditFileResponse;
}

namespace kemor::chat::agents::support {

struct EditFileResultSyncer {
  std::string SessionId;
  std::string RequestId;
  ::kemor::agent_graph::definition::ToolCall ToolCall;
  base::Context CtxForClient;
  std::string ToolCallName;

  // Pushes nothing when the call's arguments are not a JSON object.
  void Sync(const base::Context& ctx, const ::kemor::chat::agents::tool::apply::EditFileResponse& resp) const;
  base::Context GetCtxForClient() const { return CtxForClient; }
};

}  // namespace kemor::chat::agents::support
