#include "chat/agents/coder/common/state.h"

#include <charconv>
#include <cstdlib>

#include "agent-graph/llms/llms.h"
#include "agent-graph/memory/memory.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "util/record_io.h"

namespace kemor::chat::agents::coder::common {

namespace mem = ::kemor::agent_graph::memory;
namespace agdef = ::kemor::agent_graph::definition;

KEMOR_RECORD_JSON(ContextUsageSyncRequest)
KEMOR_RECORD_JSON(ContextCompactSyncRequest)
KEMOR_RECORD_JSON(AgentFinishStatus)

const base::ContextKey<std::shared_ptr<AgentContext>> CtxKeyCoderAgentContext{"key_coder_agent_context"};

namespace {

// A memory of the same kind holding copies of the messages.
base::Result<std::shared_ptr<mem::ShortTermMemory>> CopyStateMemory(const std::shared_ptr<mem::ShortTermMemory>& src) {
  if (!src) return std::shared_ptr<mem::ShortTermMemory>();
  std::shared_ptr<mem::ShortTermMemory> out;
  if (auto tl = std::dynamic_pointer_cast<mem::TokenLimitedMemory>(src)) {
    out = mem::NewTokenLimitedMemory(tl->MaxAllowedSize, tl->Model);
  } else if (std::dynamic_pointer_cast<mem::BaseShortTermMemory>(src)) {
    out = mem::NewBaseShortTermMemory(nullptr);
  } else {
    return base::Fail(base::Error("unsupported short-term memory type"));
  }
  std::vector<agdef::MessagePtr> msgs;
  msgs.reserve(src->Messages().size());
  for (const auto& m : src->Messages()) msgs.push_back(m ? std::make_shared<agdef::Message>(*m) : nullptr);
  out->SetMessages(std::move(msgs));
  return out;
}

}  // namespace

std::shared_ptr<::kemor::agent_graph::graph::State> CoderAgentState::Clone() const {
  auto memory = CopyStateMemory(ShortTermMemory);
  if (!memory) {
    ::kemor::common::logging::Errorf("[common_dev_agent] clone state error, err={}", memory.error().String());
    return std::const_pointer_cast<CoderAgentState>(shared_from_this());
  }
  auto c = std::make_shared<CoderAgentState>();
  c->ShortTermMemory = *memory;
  c->Approval = Approval;
  c->ManualConfirmErrorCode = ManualConfirmErrorCode;
  c->FirstLLMFinish = FirstLLMFinish;
  c->ToolCallCount = ToolCallCount;
  c->HasPlanFinish = HasPlanFinish;
  c->LastUpdateTasksToolCallCount = LastUpdateTasksToolCallCount;
  c->CompactState = CompactState;
  c->MaxInputTokens = MaxInputTokens;
  c->LLMCallCount = LLMCallCount;
  c->TokenOverLimitCount = TokenOverLimitCount;
  c->StopHookBlocked = StopHookBlocked;
  c->StopHookBlockCount = StopHookBlockCount;
  c->InputTokenOverLimit = false;
  c->Inputs = Inputs;
  c->CtxForClient = CtxForClient;
  c->LastLLMTools = LastLLMTools;
  return c;
}

std::shared_ptr<::kemor::agent_graph::graph::State> CoderAgentState::FromChainOutput(
    const std::map<std::string, std::any>&) const {
  return nullptr;
}

std::shared_ptr<definition::AskParams> AskParamsOf(const CoderAgentState& state) {
  auto it = state.Inputs.find("key_chat_ask_params");
  if (it == state.Inputs.end()) return nullptr;
  if (const auto* p = std::any_cast<std::shared_ptr<definition::AskParams>>(&it->second)) return *p;
  return nullptr;
}

int64_t GetToolCallLimit() {
  if (const char* env = std::getenv("TOOL_CALL_LIMIT"); env && *env) {
    std::string_view v(env);
    if (v.front() == '+') v.remove_prefix(1);
    int64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (!v.empty() && ec == std::errc() && p == v.data() + v.size()) return n;
  }
  return ::kemor::core::experiment::ConfigService().GetIntConfigValue("agent.tool.call.limit", "client", 50);
}

}  // namespace kemor::chat::agents::coder::common
