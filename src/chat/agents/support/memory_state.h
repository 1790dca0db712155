#pragma once
// The state the reusable agent nodes work on: a graph state with a transcript and the context through
// which pushes reach the client.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent-graph/graph/graph.h"
#include "base/context.h"

namespace kemor::agent_graph::memory {
class ShortTermMemory;
}
namespace kemor::agent_graph::definition {
struct ToolCall;
}

namespace kemor::chat::agents::support {

// The chain input key that holds the request's AskParams.
inline constexpr const char* kKeyChatAskParams = "key_chat_ask_params";

// Clone, FromChainOutput and ToChainInput are those of the graph state.
class BaseMemoryState : public ::kemor::agent_graph::graph::State {
 public:
  // The context for pushes to the client.
  virtual base::Context GetCtxForClient() const = 0;
  // The conversation, oldest message first.
  virtual std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory> GetShortTermMemory() const = 0;
};

// Fills the Extra of a tool input; an empty map adds nothing.
using ToolParamExtraSupplier = std::function<std::map<std::string, std::any>(
    const BaseMemoryState& state, const ::kemor::agent_graph::definition::ToolCall& call)>;

}  // namespace kemor::chat::agents::support
