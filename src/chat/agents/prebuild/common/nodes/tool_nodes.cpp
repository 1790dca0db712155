#include "chat/agents/prebuild/common/nodes/tool_nodes.h"

#include <set>

#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "base/chan.h"
#include "base/clock.h"
#include "base/timer.h"
#include "chat/agents/prebuild/common/agent.h"
#include "chat/agents/support/agent_reports.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/confirm_rules.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/tool/common/confirm.h"
#include "chat/agents/tool/mcp/names.h"
#include "chat/chains/common/context_keys.h"
#include "chat/experts/messaging/inbox.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::prebuild::common::nodes {

namespace {
namespace lg = ::kemor::common::logging;
namespace ag = ::kemor::agent_graph::definition;
namespace errs = ::kemor::core::errors;
namespace msg = ::kemor::chat::experts::messaging;

base::Error StateKindError() { return errs::AsError(errs::New(500, "convert state to SimpleAgentState error")); }

bool RunsAsMcpTool(const std::string& name) {
  return name.starts_with("mcp_") || name == ::kemor::chat::agents::tool::mcp::kCallMcpToolName;
}

constexpr int64_t kDefaultInboxWaitMs = 120000;
constexpr int64_t kDefaultInboxPollS = 10;

}  // namespace

base::Result<graph::StatePtr> ToolNeedConfirmNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  auto memory = s->GetShortTermMemory();
  if (!memory || memory->Messages().empty() || !memory->Messages().back() ||
      memory->Messages().back()->ToolCalls.empty()) {
    return state;
  }
  std::set<std::string> known;
  if (Tools) {
    for (const auto& t : *Tools) {
      if (!t) continue;
      if (auto info = t->Info(ctx); info && *info) known.insert((*info)->Name);
    }
  }
  for (auto& call : memory->Messages().back()->ToolCalls) {
    // A call outside the offered tools runs only as an MCP tool; any other is refused when it runs.
    if (Tools && !known.contains(call.Function.Name) && !RunsAsMcpTool(call.Function.Name)) continue;
    if (!support::NeedUserConfirm(ctx, call)) continue;
    support::MarkNeedUserConfirm(ctx, call);
  }
  return state;
}

base::Result<graph::StatePtr> ToolNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  auto memory = s->GetShortTermMemory();
  if (!memory || memory->Messages().empty()) return state;
  auto log = lg::FromContext(ctx);
  const auto ids = IdsOf(*s);

  std::vector<support::ToolCallResult> results;
  std::vector<KitMessagePtr> out;
  if (auto chatCtx = support::GetChatContext(ctx)) {
    auto callbacks = chatCtx->GetToolCallbackHandler();
    if (auto last = memory->Messages().back(); last && callbacks) {
      for (const auto& call : last->ToolCalls) {
        auto mark = call.Extra.find("need_user_confirm");
        if (mark != call.Extra.end() && mark->second.is_boolean() && mark->second.get<bool>()) {
          callbacks->PushPendingStatus(call);
        } else {
          callbacks->PushRunningStatus(call);
        }
      }
    }
    out = support::ExecuteTool(ctx, Tools, *s, chatCtx->GetToolParamExtraSupplier(), callbacks, &results);
  } else {
    out = support::ExecuteTool(ctx, Tools, *s, support::DefaultAgentToolParamSupplier, nullptr, &results);
  }

  const auto history = memory->Messages();
  const size_t position = history.size() - 1;
  const ag::Message* assistant = history.back().get();
  auto meta = s->GetRuntimeMeta();
  for (size_t i = 0; i < out.size(); ++i) {
    auto& m = *out[i];
    TagMessage(*s, m);
    if (auto req = m.Extra.find("keyToolCallRequest"); req != m.Extra.end() && req->second.is_object() && meta) {
      auto& extraParams = req->second["extraParameters"];
      if (!extraParams.is_object()) extraParams = ag::Json::object();
      extraParams["tool_call_meta"] = SessionUpdateTag(*meta);
    }
    if (!StoreMessage) continue;
    const ag::ToolCall* call = nullptr;
    for (const auto& c : assistant->ToolCalls) {
      if (c.ID == m.ToolCallID) call = &c;
    }
    if (call == nullptr && !assistant->ToolCalls.empty()) call = &assistant->ToolCalls.front();
    if (m.Extra.contains("toolCallResult") && i < results.size() && call != nullptr) {
      auto result = results[i];
      result.Content = m.Content;
      support::VexumToolCall(ids.SessionId, ids.RequestId, assistant, &result, history, position, *call);
    }
    m.Extra.erase("toolCallResult");
    if (auto st = StoreNodeMessage(*s, m); !st) {
      log.Debugf("[ToolNode] save message error, sessionId={}, requestId={}, err={}", ids.SessionId, ids.RequestId, st.error());
    }
  }
  memory->AppendMessages(out);
  return state;
}

base::Result<graph::StatePtr> ToolOverLimitNode::Stream(const base::Context&, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(StateKindError());
  if (auto meta = s->GetRuntimeMeta()) meta->ManualConfirmErrorCode = kToolCallOverLimitCode;
  return state;
}

base::Result<graph::StatePtr> ManualConfirmNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto log = lg::FromContext(ctx);
  log.Debug("[manual_confirm_node] Stream called");
  auto s = AsAgentState(state);
  if (!s) return base::Fail(StateKindError());
  auto meta = s->GetRuntimeMeta();
  const int64_t code = meta ? meta->ManualConfirmErrorCode : 0;
  log.Debugf("[manual_confirm_node] ManualConfirmErrorCode={}", code);
  if (code == 0) return state;
  auto ask = s->GetAskParams();
  if (!ask) return base::Fail(errs::AsError(errs::New(500, "ask params not found")));
  log.Debugf("[manual_confirm_node] waiting for manual confirm, sessionId={}, requestId={}, errorCode={}", ask->sessionId,
             ask->requestId, code);
  if (auto chatCtx = support::GetChatContext(ctx)) {
    if (auto handler = chatCtx->GetChatHandler()) {
      handler->OnResumeConfirmation(code);
    } else {
      log.Debugf("[manual_confirm_node] chatHandler is nil (subagent), sessionId={}, requestId={}", ask->sessionId,
                 ask->requestId);
    }
  } else {
    log.Debugf("[manual_confirm_node] chatCtx is nil, sessionId={}, requestId={}", ask->sessionId, ask->requestId);
  }
  auto inputs = s->GetInputs();
  auto queue = inputs ? inputs->Load(std::string(kKeyAgentStateInChan)) : std::nullopt;
  if (!queue) {
    log.Debug("[manual_confirm_node] agent_state_in_chan not found");
    return base::Fail(errs::AsError(errs::New(500, "agent_state_in_chan channel not initialized")));
  }
  const auto* notices = std::any_cast<NoticeChan>(&*queue);
  if (notices == nullptr) {
    log.Debug("[manual_confirm_node] agent_state_in_chan invalid type");
    return base::Fail(errs::AsError(errs::New(500, "agent_state_in_chan channel invalid type")));
  }
  auto notice = NoticeChan(*notices).Recv(ctx);
  if (!notice) {
    log.Debugf("[manual_confirm_node] cancelled while waiting manual confirm, sessionId={}, requestId={}", ask->sessionId,
               ask->requestId);
    return state;
  }
  log.Debugf("[manual_confirm_node] receive notice, sessionId={}, requestId={}, notice={}", ask->sessionId, ask->requestId,
             notice->Type);
  if (notice->Type == support::kStateInNoticeTypeResume) {
    if (code == kToolCallOverLimitCode) {
      log.Debug("[manual_confirm_node] handling tool call over limit scenario");
      s->ResetLLMCallCount();
    }
    meta->ManualConfirmErrorCode = 0;
  }
  return state;
}

base::Result<graph::StatePtr> ReadInboxNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  if (!InboxManager || !InboxManager->inboxStore) return state;
  auto log = lg::FromContext(ctx);
  auto messages = InboxManager->inboxStore->ConsumeUnread(TeamId);
  if (!messages) {
    log.Warnf("[ReadInboxNode] failed to consume messages for teamId={}: {}", TeamId, messages.error());
    return state;
  }
  if (messages->empty()) return state;
  log.Debugf("[ReadInboxNode] consumed {} inbox messages for teamId={}", messages->size(), TeamId);
  if (TeamId == "leader" && !SessionId.empty()) msg::NotifyUserMessagesConsumed(ctx, SessionId, *messages);
  auto memory = s->GetShortTermMemory();
  const auto ids = IdsOf(*s);
  for (const auto& m : *messages) {
    auto user = std::make_shared<KitMessage>();
    user->Role = ag::kRoleUser;
    user->Content = msg::BuildContextFromMessages(m);
    if (memory) memory->AddMessage(user);
    if (!StoreMessage) continue;
    if (auto st = StoreNodeMessage(*s, *user, {ag::JsonMap{{"acp_session_load_omit", true}}}); !st) {
      log.Errorf("[ReadInboxNode] Failed to save inbox message to DB for sessionId={}: {}", ids.SessionId, st.error());
    }
  }
  return state;
}

base::Result<graph::StatePtr> WaitInboxNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  if (!InboxManager || !InboxManager->inboxStore) return state;
  auto log = lg::FromContext(ctx);
  auto& store = *InboxManager->inboxStore;
  if (auto has = store.HasUnread(TeamId); has && *has) {
    log.Debugf("[WaitInboxNode] inbox already has unread messages for teamId={}, skip waiting", TeamId);
    return state;
  }
  const int64_t timeoutMs = TimeoutMs > 0 ? TimeoutMs : kDefaultInboxWaitMs;
  const int64_t pollS = PollIntervalS > 0 ? PollIntervalS : kDefaultInboxPollS;
  log.Debugf("[WaitInboxNode] waiting for inbox messages, teamId={}, timeoutMs={}", TeamId, timeoutMs);
  const int64_t start = base::UnixMillis(base::Now());
  auto [tickCtx, stopTicks] = base::WithCancel(ctx);
  base::Chan<int> ticks(1);
  auto ticker = base::Every(tickCtx, std::chrono::seconds(pollS), [ticks]() mutable { (void)ticks.TrySend(1); });
  struct StopTicker {
    std::shared_ptr<base::Ticker> t;
    base::CancelFunc cancel;
    ~StopTicker() {
      t->Stop();
      cancel();
    }
  } stopper{ticker, stopTicks};
  for (;;) {
    const int64_t elapsed = base::UnixMillis(base::Now()) - start;
    if (elapsed >= timeoutMs) {
      log.Infof("[WaitInboxNode] wait timeout reached, teamId={}, elapsed={}ms", TeamId, elapsed);
      return state;
    }
    if (!ticks.Recv(ctx)) {
      log.Infof("[WaitInboxNode] context canceled while waiting for inbox, teamId={}", TeamId);
      return state;
    }
    if (auto has = store.HasUnread(TeamId); has && *has) {
      log.Debugf("[WaitInboxNode] inbox has new messages, teamId={}, waited={}ms", TeamId,
                 base::UnixMillis(base::Now()) - start);
      return state;
    }
  }
}

}  // namespace kemor::chat::agents::prebuild::common::nodes
