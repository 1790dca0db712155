#pragma once
// The data processor of one sub-agent run: builds the graph's first state from the run's inputs, keeps
// the last status event (how the run ended, its state and error) and, for a background sub-agent,
// records each tool call of a model turn in the output file. The executor calls the node handlers from
// the run's task and the event handler from its reader; the run's owner reads the results afterwards.
#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent-manager/executor/executor.h"
#include "base/error.h"

namespace kemor::chat::agents::subagent::task {

namespace graph = ::kemor::agent_graph::graph;
class AgentOutputWriter;

// The inputs of a sub-agent's graph run (the ask under "key_chat_ask_params" as a
// shared_ptr<definition::AskParams>, the parent ids as texts, the notice queue).
using TaskAgentInputs = std::map<std::string, std::any>;

inline constexpr int64_t kDefaultSubAgentTokenLimit = 120000;
inline constexpr int64_t kUnknownModelInputTokenLimit = 180000;
inline constexpr const char* kDefaultSubAgentModelName = "dravo3";
// Tool-call arguments longer than this are cut before they reach the output file.
inline constexpr size_t kOutputToolArgsMaxBytes = 500;

class TaskAgentProcessor : public ::kemor::agent_manager::executor::DataProcessor {
 public:
  // `request` is a TaskAgentInputs; the state is a SimpleAgentState.
  base::Result<graph::StatePtr> ConvertInitInput(const base::Context& ctx, const std::any& request) override;
  base::Result<graph::StatePtr> ConvertResumeInput(const std::any& request, const graph::StatePtr& current) override;
  void HandleGraphEvent(const base::Context& ctx, const graph::Event& event) override;
  void HandleNodeEnd(const base::Context& ctx, const graph::StatePtr& state, const graph::NodeMeta& meta) override;
  void HandleNodeError(const base::Context&, const graph::StatePtr&, const graph::NodeMeta&,
                       const base::Error&) override {}
  void HandleNodeStart(const base::Context&, const graph::StatePtr&, const graph::NodeMeta&) override {}
  base::Result<bool> ResponsibleFor(const std::any&, const graph::StatePtr&) override { return true; }

  graph::Status GetFinalStatus() const;
  graph::StatePtr GetFinalState() const;
  std::optional<base::Error> GetInnerErr() const;
  bool IsCanceled() const;

  void SetOutputWriter(std::shared_ptr<AgentOutputWriter> writer);

 private:
  mutable std::mutex mu_;
  graph::Status finalStatus_;
  graph::StatePtr finalState_;
  std::optional<base::Error> innerErr_;
  std::shared_ptr<AgentOutputWriter> outputWriter_;
};

// Hands the executor the one processor it holds, so the run's owner reads what the executor filled.
class TaskAgentProcessorBuilder : public ::kemor::agent_manager::executor::DataProcessorBuilder {
 public:
  TaskAgentProcessorBuilder() : processor_(std::make_shared<TaskAgentProcessor>()) {}
  std::shared_ptr<::kemor::agent_manager::executor::DataProcessor> Build() override { return processor_; }
  const std::shared_ptr<TaskAgentProcessor>& GetProcessor() const { return processor_; }
  void SetOutputWriter(std::shared_ptr<AgentOutputWriter> writer) { processor_->SetOutputWriter(std::move(writer)); }

 private:
  std::shared_ptr<TaskAgentProcessor> processor_;
};

// Arguments as the output file gets them: whole up to 500 bytes, else cut on a character and "...".
std::string CutToolArgsForOutput(const std::string& arguments);

}  // namespace kemor::chat::agents::subagent::task
