#pragma once
// The coding agent's data processor: the first state of a run, resumes, the client pushes while the graph
// runs, and the close of the chat turn when it ends.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent-manager/executor/executor.h"
#include "base/context.h"
#include "base/error.h"

namespace kemor::agent::types {
struct ModelConfig;
}

namespace kemor::chat::agents::coder {

namespace common {
struct CoderAgentState;
}

inline constexpr int64_t kDefaultInputTokenLimit = 120000;
inline constexpr int64_t kUnsetInputTokenLimit = 180000;
inline constexpr const char* kDefaultModelName = "dravo3";

// The memory's token limit and model name for the ask's model: 120000 and "dravo3" without one; its
// max_input_tokens, else truncateLimit (the truncation setting "common.agent.truncate", -1 when there is
// none) when above 0, else 180000.
std::pair<int64_t, std::string> InputLimitOf(const std::optional<::kemor::agent::types::ModelConfig>& model,
                                             int64_t truncateLimit);

struct FinishOutcome {
  std::string Status;
  int64_t Code = 0;
  std::string Reason;
  bool operator==(const FinishOutcome&) const = default;
};
// Finish status, code and reason of a graph's final status and inner error.
FinishOutcome ComputeFinish(const std::string& graphStatus, const std::optional<base::Error>& inner);

class CoderAgentProcessor : public ::kemor::agent_manager::executor::DataProcessor {
 public:
  base::Result<::kemor::agent_graph::graph::StatePtr> ConvertInitInput(const base::Context& ctx,
                                                                       const std::any& request) override;
  base::Result<::kemor::agent_graph::graph::StatePtr> ConvertResumeInput(
      const std::any& request, const ::kemor::agent_graph::graph::StatePtr& current) override;
  void HandleGraphEvent(const base::Context& ctx, const ::kemor::agent_graph::graph::Event& event) override;
  base::Result<bool> ResponsibleFor(const std::any&, const ::kemor::agent_graph::graph::StatePtr&) override {
    return true;
  }
  void HandleNodeEnd(const base::Context& ctx, const ::kemor::agent_graph::graph::StatePtr& output,
                     const ::kemor::agent_graph::graph::NodeMeta& meta) override;
  void HandleNodeError(const base::Context&, const ::kemor::agent_graph::graph::StatePtr&,
                       const ::kemor::agent_graph::graph::NodeMeta&, const base::Error&) override {}
  void HandleNodeStart(const base::Context& ctx, const ::kemor::agent_graph::graph::StatePtr& input,
                       const ::kemor::agent_graph::graph::NodeMeta& meta) override;
};

class CommonDevProcessorBuilder : public ::kemor::agent_manager::executor::DataProcessorBuilder {
 public:
  std::shared_ptr<::kemor::agent_manager::executor::DataProcessor> Build() override {
    return std::make_shared<CoderAgentProcessor>();
  }
};

// Closes the chat turn: reports, stored finish, client notification, compaction after the dialog, the
// business run's end and the offload of the conversation.
void finishChat(const base::Context& ctx, const std::string& graphStatus, const std::string& nextNode,
                const std::shared_ptr<common::CoderAgentState>& state, const std::optional<base::Error>& inner);

// Writes the request's stored messages to the session's conversation offload file in the workspace.
void offloadConversationHistory(const std::string& workspacePath, const std::string& sessionId,
                                const std::string& requestId);

// Hands the request's memory, rule and wiki references to the client and stores them on the chat record.
void pushContextReference(const base::Context& ctx, const std::string& sessionId, const std::string& requestId);

}  // namespace kemor::chat::agents::coder
