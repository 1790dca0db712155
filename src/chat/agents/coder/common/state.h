#pragma once
// The coding agent's graph state, its compaction bookkeeping, the run's agent context and the bodies of
// the context pushes to the client.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/graph/graph.h"
#include "agent-graph/util/config.h"
#include "base/context.h"
#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::agent_graph::memory {
class ShortTermMemory;
}
namespace kemor::agent_graph::llms {
struct Tool;
class Model;
}  // namespace kemor::agent_graph::llms
namespace kemor::agent_graph::tool {
class BaseTool;
}

namespace kemor::chat::agents::coder::common {

inline constexpr const char* kCompactorTypeLLM = "LLM";
inline constexpr const char* kCompactorTypeProgrammatic = "Programmatic";

struct CompactState {
  bool IsCompacting = false;
  bool HasUnconsumedResult = false;
  std::string AsyncCompactMessageId;
  int64_t CompactingStartTime = 0;  // Unix milliseconds
  bool CompactedInThisSession = false;
  int64_t ToolCallCountAfterCompact = 0;
  std::string LastCompactorType;
  bool operator==(const CompactState&) const = default;
};

struct CoderAgentState : ::kemor::agent_graph::graph::State, std::enable_shared_from_this<CoderAgentState> {
  std::map<std::string, std::any> Inputs;
  base::Context CtxForClient = base::Background();
  std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory> ShortTermMemory;
  bool Approval = false;
  int64_t ManualConfirmErrorCode = 0;
  bool FirstLLMFinish = false;
  int64_t ToolCallCount = 0;
  bool HasPlanFinish = false;
  std::shared_ptr<std::vector<::kemor::agent_graph::llms::Tool>> LastLLMTools;
  bool InputTokenOverLimit = false;
  int64_t TokenOverLimitCount = 0;
  int64_t LastUpdateTasksToolCallCount = 0;
  common::CompactState CompactState;
  int64_t MaxInputTokens = 0;
  int64_t LLMCallCount = 0;
  bool StopHookBlocked = false;
  int64_t StopHookBlockCount = 0;  // Stop hook blocks in a row

  // A copy owning its memory and messages; Inputs, CtxForClient and LastLLMTools are shared with this
  // state, and InputTokenOverLimit starts false. This state itself when the copy fails.
  std::shared_ptr<::kemor::agent_graph::graph::State> Clone() const override;
  // Nothing: the coding agent takes nothing back from chain outputs.
  std::shared_ptr<::kemor::agent_graph::graph::State> FromChainOutput(
      const std::map<std::string, std::any>& output) const override;
  std::map<std::string, std::any> ToChainInput() const override { return Inputs; }
  std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory> GetShortTermMemory() const { return ShortTermMemory; }
  base::Context GetCtxForClient() const { return CtxForClient; }
};

// The ask under "key_chat_ask_params" of the state's inputs; null without one.
std::shared_ptr<definition::AskParams> AskParamsOf(const CoderAgentState& state);

// The limit of ToolCallCount for one run: $TOOL_CALL_LIMIT when it is a decimal integer, else the flag
// "agent.tool.call.limit" (default 50).
int64_t GetToolCallLimit();

// The tools and model settings the context builder prepares for a run (request-context key
// "key_coder_agent_context").
struct AgentContext {
  ::kemor::agent_graph::util::LLMConfig LLMConfig;
  std::shared_ptr<::kemor::agent_graph::llms::Model> LLMClient;  // null: the remote model service
  std::vector<std::shared_ptr<::kemor::agent_graph::tool::BaseTool>> Tools;
  bool Gpt5ReasoningTruncateEnable = false;
  int64_t Gpt5ReasoningKeepFrom = 0;
};
extern const base::ContextKey<std::shared_ptr<AgentContext>> CtxKeyCoderAgentContext;

// Body of "context/usage/sync".
struct ContextUsageSyncRequest {
  std::string SessionId;
  std::string RequestId;
  int64_t UsedTokens = 0;
  int64_t LimitTokens = 0;
  definition::JsonMap Parameters;
  KEMOR_FIELDS(io.opt("sessionId", s.SessionId); io.opt("requestId", s.RequestId); io("usedTokens", s.UsedTokens);
               io("limitTokens", s.LimitTokens); io.opt("parameters", s.Parameters);)
};
KEMOR_RECORD(ContextUsageSyncRequest);

inline constexpr const char* kCompactStatusRunning = "running";
inline constexpr const char* kCompactStatusSuccess = "success";
inline constexpr const char* kCompactStatusFailed = "failed";

// Body of "context/compact/sync".
struct ContextCompactSyncRequest {
  std::string SessionId;
  std::string RequestId;
  std::string ErrorMsg;
  std::string Status;  // "running", "success" or "failed"
  KEMOR_FIELDS(io("sessionId", s.SessionId); io("requestId", s.RequestId); io.opt("errorMessage", s.ErrorMsg);
               io("status", s.Status);)
};
KEMOR_RECORD(ContextCompactSyncRequest);

// A turn's end other than 200, stored as the chat record's error result.
struct AgentFinishStatus {
  int64_t FinishCode = 0;
  std::string Reason;
  KEMOR_FIELDS(io("finishCode", s.FinishCode); io("reason", s.Reason);)
};
KEMOR_RECORD(AgentFinishStatus);

}  // namespace kemor::chat::agents::coder::common
