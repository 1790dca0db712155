#include "chat/agents/coder/coder_processor.h"

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "agent-graph/memory/memory.h"
#include "agent/types/model_config.h"
#include "base/task_pool.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact/async_compact.h"
#include "chat/agents/coder/processor.h"
#include "chat/agents/coder/reports.h"
#include "chat/agents/support/agent_reports.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/support/tool_status.h"
#include "chat/chains/common/context_keys.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_listener.h"
#include "chat/service/working_space_service.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/errors/errors.h"
#include "core/telemetry/metrics.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"
#include "definition/records.h"
#include "dizuvedu/wiki_guide.h"
#include "extension/plan/task_tree.h"
#include "memory/meta/references.h"
#include "memory/stm/history.h"
#include "remoting/business.h"
#include "util/offload.h"
#include "util/process_values.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace graph = ::kemor::agent_graph::graph;
namespace lg = ::kemor::common::logging;
namespace errs = ::kemor::core::errors;
using Json = ::kemor::definition::Json;
using Values = std::map<std::string, std::any>;

std::shared_ptr<common::CoderAgentState> AsCoderState(const graph::StatePtr& s) {
  return std::dynamic_pointer_cast<common::CoderAgentState>(s);
}

struct Ids {
  std::string sessionId, requestId, sessionType, mode;
};
Ids IdsOf(const common::CoderAgentState& state) {
  auto ask = common::AskParamsOf(state);
  return ask ? Ids{ask->sessionId, ask->requestId, ask->sessionType, ask->mode} : Ids{};
}

void FinishBusiness(const base::Context& ctx, const std::string& sessionId, definition::BusinessInfo business,
                    const std::string& stage) {
  business.stage = stage;
  business.end_at = base::UnixMillis(base::Now());
  ::kemor::remoting::AsyncFinishBusiness(ctx, sessionId, std::move(business));
}

int64_t ToolsTokenOf(const std::vector<::kemor::agent_graph::llms::Tool>& tools) {
  if (tools.empty()) return 0;
  return static_cast<int64_t>(Json(tools).dump().size() / 4);
}

}  // namespace

std::pair<int64_t, std::string> InputLimitOf(const std::optional<::kemor::agent::types::ModelConfig>& model,
                                             int64_t truncateLimit) {
  if (!model) return {kDefaultInputTokenLimit, kDefaultModelName};
  int64_t limit = model->max_input_tokens;
  // A model without a limit of its own and without a truncation setting gets a usable budget, never -1.
  if (limit <= 0) limit = truncateLimit > 0 ? truncateLimit : kUnsetInputTokenLimit;
  return {limit, model->display_name};
}

FinishOutcome ComputeFinish(const std::string& graphStatus, const std::optional<base::Error>& inner) {
  if (graphStatus == graph::StatusDone) return {"Success", 200, "success"};
  if (graphStatus == graph::StatusUserCanceled) return {"UserCanceled", 200, "success"};
  FinishOutcome out{"Error", 500, "error"};
  if (inner) {
    if (auto [u, ok] = errs::IsUnifiedError(inner); ok) {
      out.Reason = u->Message;
      if (u->Code == 40429) {
        out = {"ToolCallOverLimit", 40429, u->Message};
      } else if (u->Code == 80408) {
        out = {"ModelResponseTimeout", 80408, u->Message};
      } else {
        out.Code = u->Code == 200 ? 500 : u->Code;
      }
    } else {
      out.Reason = inner->String();
    }
  }
  if (out.Reason == "success") out.Reason = "error";
  return out;
}

base::Result<graph::StatePtr> CoderAgentProcessor::ConvertInitInput(const base::Context& ctx, const std::any& request) {
  const auto* inputs = std::any_cast<Values>(&request);
  if (inputs == nullptr) return base::Fail("convert request to chain inputs error");
  std::shared_ptr<definition::AskParams> ask;
  if (auto it = inputs->find(support::kKeyChatAskParams); it != inputs->end()) {
    if (const auto* p = std::any_cast<std::shared_ptr<definition::AskParams>>(&it->second)) ask = *p;
  }
  if (!ask) return base::Fail("convert request to AskParams error");
  // The ask keeps the JSON-representable chain inputs.
  ask->AttachedInputs.clear();
  for (const auto& [k, v] : *inputs) {
    if (const auto* j = std::any_cast<Json>(&v)) ask->AttachedInputs[k] = *j;
    else if (const auto* s = std::any_cast<std::string>(&v)) ask->AttachedInputs[k] = *s;
    else if (const auto* b = std::any_cast<bool>(&v)) ask->AttachedInputs[k] = *b;
    else if (const auto* e = std::any_cast<std::vector<definition::CustomContextProviderExtra>>(&v)) {
      ask->AttachedInputs[k] = Json(*e);
    }
  }
  auto [limit, modelName] = InputLimitOf(
      util::PrepareModelConfig(*ask), ::kemor::config::DefaultTruncateConfig().GetChunkLimit("common.agent.truncate"));
  auto state = std::make_shared<common::CoderAgentState>();
  state->Inputs = *inputs;
  state->ShortTermMemory = ::kemor::agent_graph::memory::NewTokenLimitedMemory(limit, modelName);
  state->CtxForClient = ctx;
  state->MaxInputTokens = limit;
  return graph::StatePtr(state);
}

base::Result<graph::StatePtr> CoderAgentProcessor::ConvertResumeInput(const std::any& request,
                                                                      const graph::StatePtr& current) {
  auto state = AsCoderState(current);
  const definition::ToolConfirmRequest* confirm = std::any_cast<definition::ToolConfirmRequest>(&request);
  if (const auto* p = std::any_cast<std::shared_ptr<const definition::ToolConfirmRequest>>(&request); p && *p) {
    confirm = p->get();
  }
  if (state && confirm) {
    state->Approval = confirm->approval;
    lg::Default().Infof("[common_dev_agent] resume, param={}", Json(*confirm).dump());
  }
  return current;
}

void CoderAgentProcessor::HandleGraphEvent(const base::Context& ctx, const graph::Event& event) {
  if (event.Type != graph::EventTypeStatusChanged) return;
  const auto* payload = std::get_if<graph::StatusChangedPayload>(&event.PayLoad);
  if (payload == nullptr) return;
  auto state = AsCoderState(payload->State);
  if (!state) return;
  if (payload->Status == graph::StatusDone || payload->Status == graph::StatusError ||
      payload->Status == graph::StatusUserCanceled) {
    finishChat(ctx, payload->Status, payload->NextNode, state, payload->InnerErr);
    return;
  }
  if (payload->Status == graph::StatusInterruptBefore && payload->NextNode == "ManualConfirmNode") {
    if (auto chatCtx = support::GetChatContext(ctx)) {
      if (auto handler = chatCtx->GetChatHandler()) handler->OnResumeConfirmation(state->ManualConfirmErrorCode);
    }
    const auto ids = IdsOf(*state);
    const std::string reason = state->ManualConfirmErrorCode == 40429
                                   ? fmt::format("tool call reach limit {}", state->ToolCallCount)
                                   : "";
    support::ReportAgentActionState(ids.sessionId, ids.requestId, "show_continue_task", state->ManualConfirmErrorCode,
                                    reason);
  }
}

void CoderAgentProcessor::HandleNodeStart(const base::Context& ctx, const graph::StatePtr& input,
                                          const graph::NodeMeta& meta) {
  auto state = AsCoderState(input);
  auto name = meta.find("name");
  if (!state || name == meta.end()) return;
  if (name->second == "ToolNode") {
    auto memory = state->GetShortTermMemory();
    auto chatCtx = support::GetChatContext(ctx);
    auto callbacks = chatCtx ? chatCtx->GetToolCallbackHandler() : nullptr;
    if (!memory || memory->Messages().empty() || !memory->Messages().back() || !callbacks) return;
    for (const auto& call : memory->Messages().back()->ToolCalls) {
      auto confirm = call.Extra.find("need_user_confirm");
      if (confirm != call.Extra.end() && confirm->second.is_boolean() && confirm->second.get<bool>()) {
        callbacks->PushPendingStatus(call);
      } else {
        callbacks->PushRunningStatus(call);
      }
    }
  } else if (name->second == "ManualConfirmNode") {
    const auto ids = IdsOf(*state);
    support::ReportAgentActionState(ids.sessionId, ids.requestId, "resume", state->ManualConfirmErrorCode, "");
  }
}

void CoderAgentProcessor::HandleNodeEnd(const base::Context&, const graph::StatePtr& output,
                                        const graph::NodeMeta& meta) {
  auto state = AsCoderState(output);
  auto name = meta.find("name");
  if (!state || name == meta.end()) return;
  auto memory = state->GetShortTermMemory();
  if (!memory || memory->Messages().empty()) return;
  const auto ids = IdsOf(*state);
  const auto& messages = memory->Messages();
  if (name->second == "LLMNode") {
    const auto& last = messages.back();
    if (!last || last->Content == "empty message" || last->Content == "llm_return_empty") return;
    auto answer = last->Extra.find("client_answer");
    if (answer != last->Extra.end() && answer->second.is_string()) {
      updateChatRecordAnswer(ids.requestId, ids.sessionId, answer->second.get<std::string>());
    }
    return;
  }
  if (name->second != "ToolNode") return;
  size_t assistantAt = messages.size();
  for (size_t i = messages.size(); i-- > 0;) {
    if (messages[i] && messages[i]->Role == ag::kRoleAssistant) {
      assistantAt = i;
      break;
    }
  }
  if (assistantAt == messages.size() || messages[assistantAt]->ToolCalls.empty()) return;
  const auto& assistant = messages[assistantAt];
  for (size_t i = assistantAt + 1; i < messages.size() && messages[i] && messages[i]->Role == ag::kRoleTool; ++i) {
    auto& tm = *messages[i];
    const ag::ToolCall* call = &assistant->ToolCalls.front();
    for (const auto& c : assistant->ToolCalls) {
      if (c.ID == tm.ToolCallID) {
        call = &c;
        break;
      }
    }
    if (auto it = tm.Extra.find("toolCallResult"); it != tm.Extra.end()) {
      try {
        auto result = it->second.get<common::ToolCallResult>();
        result.Content = tm.Content;
        support::VexumToolCall(ids.sessionId, ids.requestId, assistant.get(), &result, messages, i, *call);
        reportToolCallException(ids.sessionId, ids.requestId, *call, messages, i);
      } catch (const std::exception& e) {
        lg::Default().Warnf("[common_dev_agent] tool call result of {} does not decode: {}", tm.ToolCallID, e.what());
      }
    }
    tm.Extra.erase("toolCallResult");
  }
}

void pushContextReference(const base::Context& ctx, const std::string& sessionId, const std::string& requestId) {
  auto log = lg::FromContext(ctx);
  try {
    auto refs = ::kemor::memory::meta::GetRequestReferences(requestId);
    if (refs.MemoryList.empty() && refs.RuleList.empty() && refs.WikiList.empty()) {
      log.Debugf("context reference is empty, skip push, requestId={}", requestId);
      return;
    }
    std::string bytes;
    try {
      bytes = Json(refs).dump();
    } catch (const std::exception& e) {
      log.Errorf("marshal context reference error, requestId={}, error={}", requestId, e.what());
      return;
    }
    if (auto chatCtx = support::GetChatContext(ctx)) {
      if (auto handler = chatCtx->GetChatHandler()) handler->SyncContextReference(bytes);
    }
    updateChatRecordExtra(requestId, sessionId, bytes);
    log.Infof("context reference pushed and persisted, requestId={}, size={}", requestId, bytes.size());
  } catch (const std::exception& e) {
    log.Errorf("push context reference panic, requestId={}, error={}", requestId, e.what());
  }
}

void offloadConversationHistory(const std::string& workspacePath, const std::string& sessionId,
                                const std::string& requestId) {
  if (workspacePath.empty() || requestId.empty()) return;
  auto log = lg::Default();
  auto service = service::SessionServiceManager();
  if (!service) return;
  auto rows = service->GetChatMessageByRequest(requestId);
  if (!rows) {
    log.Warnf("[offload] Failed to get chat messages by requestId={}: {}", requestId, rows.error());
    return;
  }
  if (rows->empty()) {
    log.Debugf("[offload] No chat messages found for requestId={}, skip offload", requestId);
    return;
  }
  std::vector<ag::Message> messages;
  for (const auto& row : *rows) {
    try {
      messages.push_back(Json::parse(row.content).get<ag::Message>());
    } catch (const std::exception& e) {
      log.Warnf("[offload] Failed to unmarshal chat message id={}: {}", row.id, e.what());
    }
  }
  if (messages.empty()) return;
  auto r = ::kemor::util::OffloadConversationHistory(workspacePath, sessionId, requestId, messages);
  if (!r) {
    log.Warnf("[offload] Failed to offload conversation history: sessionId={}, requestId={}, error={}", sessionId,
              requestId, r.error());
    return;
  }
  log.Infof("[offload] Conversation history offloaded successfully: sessionId={}, requestId={}, file={}, messages={}, "
            "size={:.1f}KB",
            sessionId, requestId, r->FilePath, r->MessageCount, r->FileSizeKB);
}

void finishChat(const base::Context& ctx, const std::string& graphStatus, const std::string&,
                const std::shared_ptr<common::CoderAgentState>& state, const std::optional<base::Error>& inner) {
  auto log = lg::FromContext(ctx);
  std::optional<definition::BusinessInfo> business;
  if (const auto* b = ctx.Value(chains::common::CtxKeyBusinessContext); b != nullptr && b->Info) business = *b->Info;
  const auto ids = IdsOf(*state);
  const auto outcome = ComputeFinish(graphStatus, inner);

  if (graphStatus == graph::StatusError) {
    support::LogBizErrorAndReport(ctx, ids.requestId, ids.requestId,
                                  errs::AsError(errs::New(outcome.Code, "[chat_finish] " + outcome.Reason)), nullptr);
    ReportError(ctx, ids.sessionId, ids.requestId, outcome.Code, inner, false);
  }
  reportChatFinish(ids.sessionId, ids.requestId, outcome.Status, outcome.Code, outcome.Reason);

  if (auto manager = service::WorkingSpaceServiceManager()) {
    auto files = manager->ListWorkingSpaceFileVOsByChatRecord(ctx, ids.sessionId, ids.requestId, true);
    if (files && !files->empty()) {
      base::Go([sessionId = ids.sessionId, requestId = ids.requestId, files = *files] {
        ::kemor::core::telemetry::ReportCodeChangeRemainRate(sessionId, requestId, files);
      });
      base::Go([sessionId = ids.sessionId, requestId = ids.requestId, files = *files] {
        service::ReportBatchAiCodeChangeEvents(sessionId, requestId, files);
      });
    }
  }
  if (ids.sessionType == "assistant" && ::kemor::util::process::BuildFormType == "ide") {
    pushContextReference(ctx, ids.sessionId, ids.requestId);
  }
  if (outcome.Code != 200) updateChatStatus(ids.sessionId, ids.requestId, outcome.Code, outcome.Reason);

  if (outcome.Code != 10605) {
    auto chatCtx = support::GetChatContext(ctx);
    auto handler = chatCtx ? chatCtx->GetChatHandler() : nullptr;
    if (handler) {
      if (outcome.Status == "UserCanceled") {
        handler->OnCancel();
      } else {
        handler->OnFinish(outcome.Reason, outcome.Code);
      }
    }
    ::kemor::dizuvedu::GetWikiGuideManager().OnTurnFinish(ctx, ids.sessionId, ids.requestId);
  }
  base::Go([sessionId = ids.sessionId, requestId = ids.requestId] {
    try {
      ::kemor::extension::plan::CollectTodoStatistics(sessionId, requestId);
    } catch (const std::exception& e) {
      lg::Default().Warnf("TODO statistics collection panicked: {}", e.what());
    } catch (...) {
      lg::Default().Warn("TODO statistics collection panicked: unknown");
    }
  });

  const auto bctx = base::WithoutCancel(ctx);
  if (outcome.Code == 200) {
    const auto info =
        ::kemor::memory::stm::GetConversationInfo(ids.sessionId).value_or(::kemor::memory::stm::ConversationInfo{});
    auto ask = common::AskParamsOf(*state);
    compact::AsyncCompactParams params;
    params.SessionId = ids.sessionId;
    params.ShortTermMemory = state->GetShortTermMemory();
    params.CompactParams.ProjectRuleAndUserInfo = info.ProjectRuleAndUserInfo;
    params.CompactParams.RequestId = ids.requestId;
    params.CompactParams.CallId = ::kemor::util::NewUUID();
    if (state->LastLLMTools) params.CompactParams.ToolParams = *state->LastLLMTools;
    params.CompactParams.ToolsToken = ToolsTokenOf(params.CompactParams.ToolParams);
    params.CompactParams.IsKeepLastUserQuery = false;
    params.CompactParams.DisableRespondToContextDone = true;
    if (ask) {
      if (auto [config, ok] = support::PrepareModelConfig(*ask, 0); ok) params.CompactParams.ModelKey = config.Key;
    }
    const std::string stage = outcome.Status == "UserCanceled" ? "abort" : "complete";
    params.FinishCallback = [business, sessionId = ids.sessionId, stage](const base::Context& c, bool) {
      if (business) FinishBusiness(c, sessionId, *business, stage);
    };
    const bool started = compact::TriggerAsyncCompactAfterDialogEnd(bctx, params);
    if (!started && business) FinishBusiness(bctx, ids.sessionId, *business, stage);
  } else if (business) {
    FinishBusiness(bctx, ids.sessionId, *business, "error");
  }

  if (state->CompactState.CompactedInThisSession && state->CompactState.ToolCallCountAfterCompact > 0) {
    const std::string type =
        state->CompactState.LastCompactorType.empty() ? "Unknown" : state->CompactState.LastCompactorType;
    ::kemor::core::telemetry::ReportCompactToolCallMetrics(
        {ids.sessionId, ids.requestId, state->CompactState.ToolCallCountAfterCompact, type, ids.mode, graphStatus});
    log.Debugf("ReportCompactToolCallMetrics: sessionId: {}, requestId: {}, toolCallCountAfterCompact: {}, "
               "compactorType: {}",
               ids.sessionId, ids.requestId, state->CompactState.ToolCallCountAfterCompact, type);
  }
  offloadConversationHistory(definition::GetWorkspacePathFromContext(ctx), ids.sessionId, ids.requestId);
}

}  // namespace kemor::chat::agents::coder
