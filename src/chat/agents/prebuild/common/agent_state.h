#pragma once
// The state every reusable agent node expects (BaseAgentState) and its plain form (SimpleAgentState, the
// state of sub-agents), with the run's token totals and routing marks.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "agent-graph/definition/message.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/memory_state.h"

namespace kemor::definition {
struct AskParams;
}

namespace kemor::chat::agents::prebuild::common {

namespace graph = ::kemor::agent_graph::graph;
using KitJson = ::kemor::agent_graph::definition::Json;

// The input that holds the run's notice queue (base::Chan<support::StateInNotice>).
inline constexpr const char* kKeyAgentStateInChan = "agent_state_in_chan";

struct TokenUsage {
  int64_t CompletionTokens = 0;
  int64_t PromptTokens = 0;
  int64_t TotalTokens = 0;
  int64_t CachedTokens = 0;
  int64_t ReasoningTokens = 0;
};

struct RuntimeMeta {
  std::string SessionId;
  std::string RequestId;
  std::string ParentSessionId;
  std::string ParentRequestId;
  std::string ParentToolCallId;
  int64_t ManualConfirmErrorCode = 0;  // 0, or the code the run waits on the user for
  bool InputTokenOverLimit = false;
  int64_t TokenOverLimitCount = 0;
  std::string Summary;
  std::map<std::string, std::any> Extra;
};

// The tag through which the client places a sub-agent's messages under the parent's tool call.
KitJson SessionUpdateTag(const RuntimeMeta& meta);

// The run's inputs: a map safe for use from any task. Keys are text or integers.
class AgentInputs {
 public:
  using Key = std::variant<std::string, int64_t>;
  void Store(Key key, std::any value);
  std::optional<std::any> Load(const Key& key) const;
  void Delete(const Key& key);
  // Calls fn on every entry; fn must not use this map.
  void Range(const std::function<void(const Key&, const std::any&)>& fn) const;

 private:
  mutable std::mutex mu_;
  std::map<Key, std::any> entries_;
};

class BaseAgentState : public support::BaseMemoryState {
 public:
  virtual void AddTokenUsage(const TokenUsage& usage) = 0;
  // Null when the inputs hold no AskParams.
  virtual std::shared_ptr<definition::AskParams> GetAskParams() const = 0;
  virtual std::shared_ptr<AgentInputs> GetInputs() const = 0;
  virtual int64_t GetLLMCallCount() const = 0;
  virtual std::shared_ptr<RuntimeMeta> GetRuntimeMeta() const = 0;
  virtual TokenUsage GetTokenUsage() const = 0;
  virtual int64_t IncrLLMCallCount() = 0;
  virtual int64_t ResetLLMCallCount() = 0;
};

// Changed only by the run's task, so its counters need no lock.
class SimpleAgentState : public BaseAgentState, public std::enable_shared_from_this<SimpleAgentState> {
 public:
  std::shared_ptr<AgentInputs> Inputs;
  base::Context CtxForClient;
  std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory> ShortTermMemory;
  int64_t LLMCallCount = 0;
  common::TokenUsage TokenUsage;
  std::shared_ptr<common::RuntimeMeta> RuntimeMeta;

  // The state itself: snapshots and step events share the live state.
  graph::StatePtr Clone() const override;
  // No state.
  graph::StatePtr FromChainOutput(const std::map<std::string, std::any>& output) const override;
  // The text-keyed inputs.
  std::map<std::string, std::any> ToChainInput() const override;
  base::Context GetCtxForClient() const override { return CtxForClient; }
  std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory> GetShortTermMemory() const override {
    return ShortTermMemory;
  }

  void AddTokenUsage(const common::TokenUsage& usage) override;
  std::shared_ptr<definition::AskParams> GetAskParams() const override;
  std::shared_ptr<AgentInputs> GetInputs() const override { return Inputs; }
  int64_t GetLLMCallCount() const override { return LLMCallCount; }
  std::shared_ptr<common::RuntimeMeta> GetRuntimeMeta() const override { return RuntimeMeta; }
  common::TokenUsage GetTokenUsage() const override { return TokenUsage; }
  int64_t IncrLLMCallCount() override { return ++LLMCallCount; }
  int64_t ResetLLMCallCount() override { return LLMCallCount = 0; }
};

// Run by the finish node.
using StatePostHandler = std::function<base::Result<graph::StatePtr>(const base::Context&, graph::StatePtr)>;
using ForceFinishCheckFunc = std::function<base::Result<bool>(const base::Context&, graph::StatePtr)>;

// The state as a BaseAgentState, or null.
std::shared_ptr<BaseAgentState> AsAgentState(const graph::StatePtr& state);

}  // namespace kemor::chat::agents::prebuild::common
