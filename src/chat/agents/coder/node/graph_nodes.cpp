#include "chat/agents/coder/node/graph_nodes.h"

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/coder/node/compact_before_turn.h"
#include "chat/agents/coder/node/experts_loop.h"
#include "chat/agents/coder/node/llm_checks.h"
#include "chat/agents/coder/plan_mode_rules.h"
#include "chat/agents/coder/processor.h"
#include "chat/agents/coder/router.h"
#include "chat/agents/support/agent_reports.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/memory_state.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_hooks.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "extension/plan/task_tree.h"
#include "memory/stm/history.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder::node {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;
namespace errs = ::kemor::core::errors;
using common::CoderAgentState;

constexpr const char* kStopHookFeedbackPrefix = "Stop hook feedback:";

// The coding agent's state seen by the shared tool turn.
class CoderMemoryState : public support::BaseMemoryState {
 public:
  explicit CoderMemoryState(std::shared_ptr<CoderAgentState> s) : s_(std::move(s)) {}
  base::Context GetCtxForClient() const override { return s_->CtxForClient; }
  std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory> GetShortTermMemory() const override {
    return s_->ShortTermMemory;
  }
  std::shared_ptr<::kemor::agent_graph::graph::State> Clone() const override { return s_->Clone(); }
  std::shared_ptr<::kemor::agent_graph::graph::State> FromChainOutput(
      const std::map<std::string, std::any>& output) const override {
    return s_->FromChainOutput(output);
  }
  std::map<std::string, std::any> ToChainInput() const override { return s_->ToChainInput(); }

 private:
  std::shared_ptr<CoderAgentState> s_;
};

base::Result<std::shared_ptr<CoderAgentState>> CoderStateOf(const StatePtr& s) {
  auto state = std::dynamic_pointer_cast<CoderAgentState>(s);
  if (!state) return base::Fail("convert state to CoderAgentState error");
  return state;
}

std::vector<ag::MessagePtr> MemoryMessages(const CoderAgentState& state) {
  auto memory = state.GetShortTermMemory();
  return memory ? memory->Messages() : std::vector<ag::MessagePtr>{};
}

std::string ProjectPathOf(const base::Context& ctx) { return definition::GetWorkspacePathFromContext(ctx); }

bool CallsTaskTool(const ag::Message& m) {
  for (const auto& c : m.ToolCalls) {
    const auto& n = c.Function.Name;
    if (n == "add_tasks" || n == "update_tasks" || n == "todo_write") return true;
  }
  return false;
}

std::string ModelKeyOfTurnAsk(const definition::AskParams* ask) {
  if (ask == nullptr) return "";
  auto config = util::PrepareModelConfig(*ask);
  return config ? config->key : "";
}

}  // namespace

base::Result<StatePtr> toolNode(const base::Context& ctx, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto& state = **st;
  auto log = lg::FromContext(ctx);
  const auto* agentCtx = ctx.Value(common::CtxKeyCoderAgentContext);
  if (agentCtx == nullptr || !*agentCtx) return base::Fail("AgentContext not found");
  auto ask = common::AskParamsOf(state);
  const std::string sessionId = ask ? ask->sessionId : "";
  const std::string requestId = ask ? ask->requestId : "";

  auto chatCtx = support::GetChatContext(ctx);
  CoderMemoryState adapter(*st);
  auto toolMessages = support::ExecuteTool(ctx, (*agentCtx)->Tools, adapter,
                                           chatCtx ? chatCtx->GetToolParamExtraSupplier() : nullptr,
                                           chatCtx ? chatCtx->GetToolCallbackHandler() : nullptr);
  const auto memoryMessages = MemoryMessages(state);
  auto& flags = ::kemor::core::experiment::ConfigService();
  if (flags.GetBoolConfigWithEnv("edit.file.tool.avoid", "client", true) && util::NeedEditFile(ctx)) {
    checkEditFileInvalidInvoke(toolMessages, memoryMessages, ask.get());
  }
  if (const std::string hint = flags.GetStringConfigValue("message.repeat.hint", "client", kDefaultRepeatHint);
      !hint.empty()) {
    checkRepeatMessage(toolMessages, memoryMessages, ask.get(), hint);
  }
  state.Approval = false;
  ++state.ToolCallCount;
  if (state.CompactState.CompactedInThisSession) ++state.CompactState.ToolCallCountAfterCompact;
  if (!memoryMessages.empty() && memoryMessages.back() && CallsTaskTool(*memoryMessages.back())) {
    state.LastUpdateTasksToolCallCount = state.ToolCallCount;
  }
  if (auto [plan, due] = shouldAddPlanUpdateReminder(state, sessionId); due) {
    addPlanUpdateReminder(toolMessages);
    state.LastUpdateTasksToolCallCount = state.ToolCallCount;
  }
  for (const auto& m : toolMessages) {
    if (auto s = saveMessageHistory(state, m.get(), {}); !s) {
      log.Errorf("Failed to save message history for requestId={}, sessionId={}: {}", requestId, sessionId, s.error());
      return base::Fail(
          errs::AsError(errs::New(500, fmt::format("failed to save tool message: {}", s.error().String()))));
    }
  }
  std::vector<ag::MessagePtr> added = toolMessages;
  for (const auto& m : toolMessages) {
    if (!m || m->Name != "create_plan") continue;
    auto result = m->Extra.find("toolCallResult");
    if (result == m->Extra.end() || !result->second.is_object()) continue;
    if (result->second.value("Status", "") == common::ToolCallStatusFinished) {
      auto approved = buildPlanApprovedUserMessage(ctx, sessionId);
      if (auto s = saveMessageHistory(state, approved.get(), {ag::JsonMap{{"acp_session_load_omit", true}}}); !s) {
        log.Errorf("Failed to save plan approved user message for requestId={}, sessionId={}: {}", requestId,
                   sessionId, s.error());
      } else {
        added.push_back(approved);
      }
    }
    break;
  }
  auto backFlow = state.Inputs.find("key_chat_need_back_flow");
  const bool* already = backFlow == state.Inputs.end() ? nullptr : std::any_cast<bool>(&backFlow->second);
  if (already == nullptr || !*already) state.Inputs["key_chat_need_back_flow"] = true;
  if (auto memory = state.GetShortTermMemory()) memory->AppendMessages(added);
  return in;
}

bool planFinishStatus(const base::Context& ctx, CoderAgentState& state) {
  auto& flags = ::kemor::core::experiment::ConfigService();
  if (!flags.GetBoolConfigValue("agent.g5.check.abnormal.finish.enable", "client", true)) return true;
  const auto messages = MemoryMessages(state);
  if (messages.empty() || !messages.back()) return true;
  const auto& last = *messages.back();
  if (last.Role != ag::kRoleAssistant || last.ResponseMeta.FinishReason != "stop" || last.ResponseMeta.ID.size() < 5 ||
      last.ResponseMeta.ID.rfind("resp_", 0) != 0) {
    return true;
  }
  auto ask = common::AskParamsOf(state);
  const std::string sessionId = ask ? ask->sessionId : "";
  if (::kemor::extension::plan::HasAllTasksFinished(sessionId)) return true;
  if (auto tree = ::kemor::extension::plan::GetTaskTree(sessionId); tree && tree->Pause) return true;
  const bool abnormal = isAbnormalLLMFinish(state);
  support::VexumG5AbnormalFinishCheck(sessionId, ask ? ask->requestId : "", &last, abnormal);
  if (!flags.GetBoolConfigValue("agent.g5.check.abnormal.finish.dry.run", "client", true)) return !abnormal;
  lg::FromContext(ctx).Debugf("[checkNode] abnormal finish check only reported, abnormal={}", abnormal);
  return true;
}

base::Result<StatePtr> checkNode(const base::Context& ctx, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto& state = **st;
  state.HasPlanFinish = planFinishStatus(ctx, state);
  auto ask = common::AskParamsOf(state);
  if (state.HasPlanFinish && ask && ask->mode == "experts") {
    if (checkExpertInbox(ctx, ask->sessionId)) state.HasPlanFinish = false;
    if (!areAllExpertAgentsFinished(ask->sessionId, ask->requestId) &&
        handleExpertsModeWaiting(ctx, state, ask->sessionId)) {
      state.HasPlanFinish = false;
    }
  }
  return in;
}

base::Result<StatePtr> finishToolNode(const base::Context& ctx, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto& state = **st;
  state.StopHookBlocked = false;
  auto log = lg::FromContext(ctx);
  auto ask = common::AskParamsOf(state);
  const std::string sessionId = ask ? ask->sessionId : "";
  const auto messages = MemoryMessages(state);
  std::string lastText;
  bool active = false;
  for (size_t i = messages.size(); i-- > 0;) {
    if (!messages[i] || messages[i]->Role != ag::kRoleAssistant) continue;
    lastText = messages[i]->Content;
    for (size_t j = i; j-- > 0;) {
      if (!messages[j] || messages[j]->Role != ag::kRoleUser) continue;
      active = messages[j]->Content.rfind(kStopHookFeedbackPrefix, 0) == 0;
      break;
    }
    break;
  }
  auto [blocked, feedback] = support::DispatchStopHook(ctx, sessionId, ProjectPathOf(ctx), lastText, active);
  if (!blocked || feedback.empty()) {
    state.StopHookBlockCount = 0;
    return in;
  }
  if (++state.StopHookBlockCount > kMaxStopHookBlocks) {
    log.Warnf("[common_dev_agent] Stop hook blocked {} times in a row, finishing, sessionId={}",
              state.StopHookBlockCount, sessionId);
    return in;
  }
  auto user = std::make_shared<ag::Message>();
  user->Role = ag::kRoleUser;
  user->Content = feedback;
  if (auto memory = state.GetShortTermMemory()) memory->AddMessage(user);
  if (auto s = saveMessageHistory(state, user.get(), {ag::JsonMap{{"acp_session_load_omit", true}}}); !s) {
    log.Errorf("Failed to save hook  message for sessionId={}: {}", sessionId, s.error());
  }
  state.StopHookBlocked = true;
  return in;
}

base::Result<StatePtr> manualConfirmNode(const base::Context& ctx, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto& state = **st;
  lg::FromContext(ctx).Warnf("[common_dev_agent] manual confirm,agentState.ManualConfirmErrorCode={}",
                             state.ManualConfirmErrorCode);
  if (state.ManualConfirmErrorCode == kToolCallOverLimitCode) {
    state.LastUpdateTasksToolCallCount -= state.ToolCallCount;
    state.ToolCallCount = 0;
  }
  state.ManualConfirmErrorCode = 0;
  return in;
}

base::Result<StatePtr> toolOverLimitNode(const base::Context&, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  (*st)->ManualConfirmErrorCode = kToolCallOverLimitCode;
  return in;
}

base::Result<StatePtr> tokenOverLimitNode(const base::Context& ctx, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto& state = **st;
  auto log = lg::FromContext(ctx);
  auto ask = common::AskParamsOf(state);
  const std::string sessionId = ask ? ask->sessionId : "";
  const std::string requestId = ask ? ask->requestId : "";
  state.InputTokenOverLimit = false;
  ++state.TokenOverLimitCount;
  if (state.TokenOverLimitCount > kMaxTokenOverLimitCount) {
    log.Errorf("[tokenOverLimitNode] token over limit count exceeded max={}, sessionId={}, requestId={}",
               kMaxTokenOverLimitCount, sessionId, requestId);
    return base::Fail(errs::AsError(errs::New(500, "token over limit after multiple compact attempts")));
  }
  const auto info =
      ::kemor::memory::stm::GetConversationInfo(sessionId).value_or(::kemor::memory::stm::ConversationInfo{});
  compact::CompactParams params;
  params.ProjectRuleAndUserInfo = info.ProjectRuleAndUserInfo;
  params.RequestId = requestId;
  params.ModelKey = ModelKeyOfTurnAsk(ask.get());
  syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusRunning);
  auto [result, status] = compact::GlobalModelCompactor().CompactDir(ctx, state.GetShortTermMemory(), params);
  if (!status) {
    syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusFailed,
                       "Failed to compact messages on token over limit.");
    return base::Fail(errs::AsError(
        errs::New(500, fmt::format("failed to compact llm message: {}", status.error().String()))));
  }
  if (auto memory = state.GetShortTermMemory()) memory->SetMessages(result.Messages);
  syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusSuccess);
  return in;
}

base::Result<RouteKeys> afterInitRouter(const base::Context&, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto ask = common::AskParamsOf(**st);
  if (ask && ask->sessionType == "experts_add_user_message") return RouteKeys{"finish"};
  return RouteKeys{"continue"};
}

base::Result<RouteKeys> afterLlmRouter(const base::Context& ctx, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  auto& state = **st;
  if (state.ManualConfirmErrorCode != 0) return RouteKeys{"manualConfirm"};
  if (state.InputTokenOverLimit) return RouteKeys{"tokenOverLimit"};
  const auto messages = MemoryMessages(state);
  if (!messages.empty() && messages.back() && !messages.back()->ToolCalls.empty()) {
    needUserConfirm(ctx, *messages.back(), state.LastLLMTools);
    return RouteKeys{"tool"};
  }
  return RouteKeys{"finish"};
}

base::Result<RouteKeys> afterToolRouter(const base::Context&, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  // A count already past the limit (the limit lowered during the run) stops the run too.
  if ((*st)->ToolCallCount >= common::GetToolCallLimit()) return RouteKeys{"toolOverLimit"};
  return RouteKeys{"llm"};
}

base::Result<RouteKeys> afterCheckRouter(const base::Context&, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  return RouteKeys{(*st)->HasPlanFinish ? "finish" : "continue"};
}

base::Result<RouteKeys> afterFinishRouter(const base::Context&, StatePtr in) {
  auto st = CoderStateOf(in);
  if (!st) return base::Fail(st.error());
  return RouteKeys{(*st)->StopHookBlocked ? "continue" : "end"};
}

}  // namespace kemor::chat::agents::coder::node
