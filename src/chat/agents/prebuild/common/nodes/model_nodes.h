#pragma once
// Reusable graph nodes on the model side of an agent: seeding the transcript, keeping it within the
// model's budget, one model turn, and closing the run. Each works on any BaseAgentState, changes it in
// place and returns it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/graph/graph.h"
#include "agent-graph/llms/llms.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/support/llm_streamer.h"

namespace kemor::agent_graph::tool {
class BaseTool;
}

namespace kemor::chat::agents::prebuild::common::nodes {

using ToolList = std::vector<std::shared_ptr<::kemor::agent_graph::tool::BaseTool>>;
using KitMessage = ::kemor::agent_graph::definition::Message;
using KitMessagePtr = ::kemor::agent_graph::definition::MessagePtr;
using ModelTool = ::kemor::agent_graph::llms::Tool;

// "convert state to BaseAgentState error"
extern const base::Error ErrNotAgentState;

// Model errors that can wait for the user instead of ending the run.
bool IsManualConfirmCode(int64_t code);

// The model's definitions of `tools`: raw parameters as they are, else the schema without "explanation".
std::vector<ModelTool> ConvertToModelToolParam(const base::Context& ctx, const ToolList& tools);

class GraphNode : public graph::NodeRunnable {};

struct InitNode : GraphNode {
  const KitMessage* SystemMessage = nullptr;
  const KitMessage* UserMessage = nullptr;
  std::vector<KitMessagePtr> HistoryMessages;
  bool StoreMessage = false;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct TokenCheckNode : GraphNode {
  ToolList Tools;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct LLMNode : GraphNode {
  ToolList Tools;
  std::vector<ModelTool> McpTools;
  std::string AgentId;
  std::string TaskId;
  std::string SessionType;
  std::map<std::string, ::kemor::agent_graph::definition::Json> LLMParameters;
  bool StoreMessage = false;
  bool NeedManualConfirm = false;
  support::ContentFilterBuilder ContentFilterBuilder;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;

  struct Turn {
    std::string ModelRequestId;
    std::shared_ptr<KitMessage> Message;
    std::optional<base::Error> Err;
  };
  // One model turn over the state's transcript.
  Turn InvokeLLM(const base::Context& ctx, BaseAgentState& state) const;
};

struct ForceFinishLLMNode : GraphNode {
  LLMNode Model;
  std::string ForceFinishPrompt;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct TokenOverLimitNode : GraphNode {
  ToolList Tools;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

struct FinishNode : GraphNode {
  common::StatePostHandler StatePostHandler;
  base::Result<graph::StatePtr> Stream(const base::Context& ctx, graph::StatePtr state) override;
};

// Shared by the nodes: the state's ids ("" without runtime meta), tagging and storing a message.
struct NodeIds {
  std::string SessionId;
  std::string RequestId;
};
NodeIds IdsOf(const BaseAgentState& state);
void TagMessage(const BaseAgentState& state, KitMessage& message);
// Stores only with both ids; an error of the store.
base::Status StoreNodeMessage(const BaseAgentState& state, KitMessage& message,
                              const std::vector<::kemor::agent_graph::definition::JsonMap>& extras = {});

}  // namespace kemor::chat::agents::prebuild::common::nodes
