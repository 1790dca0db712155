#include "chat/agents/prebuild/common/nodes/model_nodes.h"

#include <chrono>

#include "agent-graph/definition/tool.h"
#include "agent-graph/memory/memory.h"
#include "agent-graph/tool/invokable.h"
#include "auth/user_info.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/support/tool_status.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"
#include "definition/chat_records.h"
#include "definition/records.h"
#include "definition/request_keys.h"
#include "memory/stm/add_history.h"
#include "memory/stm/history.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"
#include "util/uuid.h"

namespace kemor::chat::agents::prebuild::common::nodes {

namespace {
namespace lg = ::kemor::common::logging;
namespace ag = ::kemor::agent_graph::definition;
namespace compact = ::kemor::chat::agents::coder::compact;
namespace errs = ::kemor::core::errors;
using Json = ::kemor::definition::Json;

constexpr int64_t kCodeTokenOverLimit = 80411;
constexpr int64_t kMaxTokenOverLimitCount = 3;
constexpr const char* kEmptyMessage = "empty message";

// The ask's key-holder as the report reads it: ask ids, else empty.
struct AskIds {
  std::string RequestId;
  std::string SessionId;
};
AskIds AskIdsOf(const std::shared_ptr<definition::AskParams>& ask) {
  return ask ? AskIds{ask->requestId, ask->sessionId} : AskIds{};
}

std::string ModelKeyOf(const std::shared_ptr<definition::AskParams>& ask) {
  if (!ask) return "";
  auto [config, ok] = support::PrepareModelConfig(definition::AskParams(*ask), 0);
  return ok ? config.Key : "";
}

::kemor::memory::stm::ConversationInfo ConversationOf(const std::string& sessionId) {
  if (sessionId.empty()) return {};
  return ::kemor::memory::stm::GetConversationInfo(sessionId).value_or(::kemor::memory::stm::ConversationInfo{});
}

int64_t ToolsTokenOf(const std::vector<ModelTool>& defs) {
  std::vector<ag::ToolInfo> infos;
  for (const auto& d : defs) {
    if (!d.Function) continue;
    ag::ToolInfo i;
    i.Name = d.Function->Name;
    i.Description = d.Function->Description;
    i.RawParameters = d.Function->Parameters;
    infos.push_back(std::move(i));
  }
  auto n = support::GetToolsToken(infos);
  return n ? *n : 0;
}

TokenUsage UsageOf(const ag::UsageMeta& u, bool clampDetails) {
  TokenUsage t{u.CompletionTokens, u.PromptTokens, u.TotalTokens, u.PromptTokensDetails.CachedTokens,
               u.CompletionTokensDetails.ReasoningTokens};
  if (clampDetails) {
    t.CachedTokens = std::max<int64_t>(t.CachedTokens, 0);
    t.ReasoningTokens = std::max<int64_t>(t.ReasoningTokens, 0);
  }
  return t;
}

bool HasImage(const std::vector<ag::Message>& messages) {
  for (const auto& m : messages) {
    if (m.Role != ag::kRoleUser) continue;
    for (const auto& p : m.MultiContent) {
      if (p.Type == ag::kPartTypeImageURL) return true;
    }
  }
  return false;
}

}  // namespace

const base::Error ErrNotAgentState("convert state to BaseAgentState error");

bool IsManualConfirmCode(int64_t code) {
  switch (code) {
    case 112: case 408: case 500: case 10408: case 10605: case 80408: case 80409: case 80410: case 80500:
      return true;
    default:
      return false;
  }
}

std::vector<ModelTool> ConvertToModelToolParam(const base::Context& ctx, const ToolList& tools) {
  std::vector<ModelTool> out;
  for (const auto& t : tools) {
    if (!t) continue;
    auto info = t->Info(ctx);
    if (!info || !*info) continue;
    const ag::ToolInfo& ti = **info;
    auto fn = std::make_shared<::kemor::agent_graph::llms::FunctionDefinition>();
    fn->Name = ti.Name;
    fn->Description = ti.Description;
    if (!ti.RawParameters.is_null()) {
      fn->Parameters = ti.RawParameters;
    } else if (auto p = support::FilterExplanationFromParameters(ti.Parameters)) {
      fn->Parameters = ag::Json(*p);
    }
    out.push_back({"function", fn});
  }
  return out;
}

NodeIds IdsOf(const BaseAgentState& state) {
  auto meta = state.GetRuntimeMeta();
  return meta ? NodeIds{meta->SessionId, meta->RequestId} : NodeIds{};
}

void TagMessage(const BaseAgentState& state, KitMessage& message) {
  if (auto meta = state.GetRuntimeMeta()) message.Extra["sessionUpdateMeta"] = SessionUpdateTag(*meta);
}

base::Status StoreNodeMessage(const BaseAgentState& state, KitMessage& message, const std::vector<ag::JsonMap>& extras) {
  auto ids = IdsOf(state);
  if (ids.SessionId.empty() || ids.RequestId.empty()) return base::Ok();
  return ::kemor::memory::stm::AddMessageHistory(ids.SessionId, ids.RequestId, message, extras);
}

base::Result<graph::StatePtr> InitNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  auto memory = s->GetShortTermMemory();
  if (!memory) return state;
  if (SystemMessage) memory->AddMessage(std::make_shared<KitMessage>(*SystemMessage));
  if (!HistoryMessages.empty()) memory->AppendMessages(HistoryMessages);
  if (UserMessage) {
    auto user = std::make_shared<KitMessage>(*UserMessage);
    TagMessage(*s, *user);
    memory->AddMessage(user);
    if (StoreMessage) {
      if (auto st = StoreNodeMessage(*s, *user); !st) {
        auto ids = IdsOf(*s);
        lg::FromContext(ctx).Debugf("[InitNode] save message error, sessionId={}, requestId={}, err={}", ids.SessionId,
                                    ids.RequestId, st.error());
        return base::Fail(st.error());
      }
    }
  }
  return state;
}

base::Result<graph::StatePtr> TokenCheckNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  auto memory = s->GetShortTermMemory();
  if (!memory) return state;
  auto log = lg::FromContext(ctx);
  const auto ids = IdsOf(*s);
  auto defs = ConvertToModelToolParam(ctx, Tools);
  const int64_t toolsToken = ToolsTokenOf(defs);
  auto& compactor = compact::GlobalModelCompactor();
  auto should = compactor.IsShouldCompact(ctx, memory, toolsToken, 0.9);
  if (!should) {
    log.Errorf("[TokenCheckNode] failed to check if should compact, sessionId={}, requestId={}, error={}", ids.SessionId,
               ids.RequestId, should.error());
    return state;
  }
  if (!*should) {
    log.Debugf("[TokenCheckNode] no need to compact, sessionId={}, requestId={}", ids.SessionId, ids.RequestId);
    return state;
  }
  log.Infof("[TokenCheckNode] token check triggered compact, sessionId={}, requestId={}", ids.SessionId, ids.RequestId);
  auto info = ConversationOf(ids.SessionId);
  auto ask = s->GetAskParams();
  compact::CompactParams params{info.ProjectRuleAndUserInfo, ids.RequestId, ::kemor::util::NewUUID(), defs, toolsToken,
                                true, false, ModelKeyOf(ask), ask ? std::optional(*ask) : std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  auto [r, status] = compact::CompactTemplate(ctx, memory, compactor, params);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!status) {
    log.Errorf("[TokenCheckNode] failed to compact messages, sessionId={}, requestId={}, duration={}ms, error={}",
               ids.SessionId, ids.RequestId, took.count(), status.error());
    return state;
  }
  if (!r.Messages.empty()) {
    memory->SetMessages(r.Messages);
    const double ratio =
        r.PromptTokens > 0 ? static_cast<double>(r.PromptTokens - r.SummaryToken) / static_cast<double>(r.PromptTokens) : 0;
    const int64_t cached = r.Messages.front() ? r.Messages.front()->ResponseMeta.Usage.PromptTokensDetails.CachedTokens : 0;
    log.Infof(
        "[TokenCheckNode] compact completed, sessionId={}, requestId={}, duration={}ms, beforeTokens={}, afterTokens={}, "
        "cachedTokens={}, compressRatio={:.2f}%",
        ids.SessionId, ids.RequestId, took.count(), r.PromptTokens, r.SummaryToken, cached, ratio * 100);
  }
  return state;
}

LLMNode::Turn LLMNode::InvokeLLM(const base::Context& ctx, BaseAgentState& state) const {
  auto log = lg::FromContext(ctx);
  auto memory = state.GetShortTermMemory();
  if (!memory) return {"", nullptr, base::Error("short term memory is nil")};
  std::vector<ag::Message> messages;
  for (const auto& m : memory->Messages()) {
    if (m) messages.push_back(*m);
  }
  auto tools = ConvertToModelToolParam(ctx, Tools);
  tools.insert(tools.end(), McpTools.begin(), McpTools.end());
  auto ask = state.GetAskParams();
  const AskIds ids = AskIdsOf(ask);

  // The request.
  const std::string modelRequestId = ::kemor::util::NewUUID();
  agent::ModelConfig modelConfig;
  bool hasModel = false;
  if (ask) std::tie(modelConfig, hasModel) = support::PrepareModelConfig(definition::AskParams(*ask), 0);
  definition::RemoteChatAsk q;
  q.request_id = modelRequestId;
  q.request_set_id = q.chat_record_id = ids.RequestId;
  q.stream = true;
  q.session_id = ids.SessionId;
  q.version = "3";
  q.parameters.insert(LLMParameters.begin(), LLMParameters.end());
  q.UserType = auth::GetUserType();
  q.session_type = SessionType;
  q.agent_id = AgentId;
  q.task_id = TaskId;
  if (hasModel) q.model_config = modelConfig;
  if (ask) {
    q.custom_model = ask->customModel;
    if (ask->workspaceMeta) q.metadata = Json{{"mode", ""}, {"workspace", *ask->workspaceMeta}};
  }
  for (const auto& m : messages) q.messages.push_back(Json(m));
  for (const auto& t : tools) q.tools.push_back(Json(t));
  support::FillBusinessAndTriggerProcessing(ctx, q);
  if (q.metadata && q.metadata->value("mode", "").empty()) (*q.metadata)["mode"] = q.business.type;
  q.business.sub_task = SessionType;

  core::telemetry::EventData base{{"model_config", ""},          {"agent_id", AgentId},
                                  {"task_id", TaskId},           {"request_id", modelRequestId},
                                  {"request_set_id", ids.RequestId}, {"chat_record_id", ids.RequestId},
                                  {"session_type", SessionType}, {"session_id", ids.SessionId}};
  auto fail = [&](base::Error err) -> Turn {
    log.Debugf("[LLMNode] finish invokeLLM with error, taskId={}, requestSetId={}, requestId={}, error={}", TaskId,
               ids.RequestId, modelRequestId, err);
    support::LogBizErrorAndReport(ctx, ids.RequestId, modelRequestId, err, nullptr);
    auto data = base;
    data["error"] = err.String();
    core::telemetry::Report("chat-agent-llm-call-error", modelRequestId, std::move(data));
    // The unified errors are shared: the code change is made on a copy.
    if (auto [u, ok] = errs::IsUnifiedError(err); ok && u->Code == 400) {
      err = errs::AsError(errs::New(500, u->Message, u->Details));
    }
    return {"", nullptr, std::move(err)};
  };

  remoting::RequestOptions opts;
  if (auto status = ::kemor::service::tarvel::Instance()) {
    std::vector<std::pair<std::string, std::string>> headers;
    status->AddStatusHeaders(definition::GetWorkspacePathFromContext(ctx), headers);
    for (const auto& [k, v] : headers) remoting::AddCustomHeader(&opts, k, v);
  }
  remoting::BigModelSvcRequest svc{"agent_chat_generation", "llm_model_result", true, remoting::RequestBody::ChatAsk(q),
                                   modelRequestId, AgentId};
  auto built = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), hasModel ? &modelConfig : nullptr, &opts);
  if (!built) return fail(built.error());
  std::shared_ptr<remoting::sse::Client> client = remoting::sse::NewSseAgentChatClient({});
  const base::Duration timeout = support::AgentStreamTimeout();

  {
    auto data = base;
    data["parent_mode"] = "";
    data["parent_model_config"] = "";
    if (const auto* parent = ctx.Value(definition::kContextKeyChatAskParams)) {
      data["parent_mode"] = parent->mode;
      if (auto [pc, ok] = support::PrepareModelConfig(*parent, 0); ok) data["parent_model_config"] = Json(pc).dump();
    }
    data["is_vl"] = HasImage(messages) ? "true" : "false";
    core::telemetry::Report("chat-agent-request", modelRequestId, std::move(data));
  }

  auto onTimeout = [log] { log.Debug("llm invoke timeout."); };
  const definition::AskParams emptyAsk;
  std::shared_ptr<KitMessage> message;
  std::optional<base::Error> err;
  if (auto chatCtx = support::GetChatContext(ctx)) {
    auto [turnCtx, cancel] = base::WithCancel(ctx);
    ::kemor::chat::agents::coder::common::CoderAgentState coder;
    coder.CtxForClient = state.GetCtxForClient();
    auto streamer = chatCtx->NewLlmStreamer(ask ? *ask : emptyAsk, coder, cancel);
    if (ContentFilterBuilder) {
      if (auto filter = ContentFilterBuilder(ctx, ask ? *ask : emptyAsk)) streamer->SetContentFilter(filter);
    }
    auto read = support::ParseStreamingChatResponseWithTimeout(
        turnCtx, client, modelRequestId, ids.SessionId, nullptr, *built, onTimeout,
        [streamer](const base::Context& c, const std::string& type, std::string_view chunk) {
          return streamer->OnDeltaContent(c, type, chunk);
        },
        [streamer](const base::Context& c, const definition::ToolParseEvent& e) { streamer->OnToolParseEvent(c, e); },
        [streamer](const base::Context& c, const definition::ChatNotifications& n) { streamer->OnNotification(c, n); },
        timeout);
    if (read.err) {
      err = read.err;
    } else if (!read.response || read.response->Choices.empty()) {
      err = base::Error("llm response is empty or has no choices");
      log.Debugf("llm response is invalid: {}", *err);
    } else {
      message = std::make_shared<KitMessage>(
          support::ConvertMessage(*read.response, modelRequestId, ids.RequestId, ids.SessionId));
      streamer->PostSyncToolCall(turnCtx, *message);
      if (message->Content.empty() && message->ToolCallID.empty() && message->ToolCalls.empty()) {
        if (turnCtx.Done()) {
          message->Content = kEmptyMessage;
        } else {
          log.Debug("assistant response is empty.");
          message->Content = "llm_return_empty";
        }
      }
    }
    if (err) streamer->PostSyncToolCallOnError(turnCtx, nullptr);
    cancel();
  } else {
    auto read = support::ParseStreamingChatResponseWithTimeout(ctx, client, modelRequestId, ids.SessionId, nullptr,
                                                               *built, onTimeout,
        [](const base::Context&, const std::string&, std::string_view) { return base::Status(base::Ok()); },
        [](const base::Context&, const definition::ToolParseEvent&) {},
        [](const base::Context&, const definition::ChatNotifications&) {}, timeout);
    if (read.err) {
      err = read.err;
    } else if (!read.response || read.response->Choices.empty()) {
      err = base::Error("llm response is empty or has no choices");
      log.Debugf("llm response is invalid: {}", *err);
    } else {
      message = std::make_shared<KitMessage>(
          support::ConvertMessage(*read.response, modelRequestId, ids.RequestId, ids.SessionId));
    }
  }
  if (err) return fail(*err);
  log.Debugf("[LLMNode] finish invokeLLM, taskId={}, requestSetId={}, requestId={}, message={}", TaskId, ids.RequestId,
             modelRequestId, message->Content);
  return {modelRequestId, std::move(message), std::nullopt};
}

base::Result<graph::StatePtr> LLMNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  auto log = lg::FromContext(ctx);
  const auto ids = IdsOf(*s);
  auto turn = InvokeLLM(ctx, *s);
  if (turn.Err) {
    log.Debugf("[LLMNode] finish invokeLLM with error, requestSetId={}, requestId={}", ids.RequestId, turn.ModelRequestId);
    auto meta = s->GetRuntimeMeta();
    auto [u, unified] = errs::IsUnifiedError(turn.Err);
    if (unified && u->Code == kCodeTokenOverLimit) {
      log.Infof("[LLMNode] token over limit detected, sessionId={}, requestId={}", ids.SessionId, ids.RequestId);
      if (meta) {
        meta->InputTokenOverLimit = true;
        return state;
      }
    }
    if (NeedManualConfirm && unified && IsManualConfirmCode(u->Code) && meta) {
      meta->ManualConfirmErrorCode = u->Code;
      return state;
    }
    return base::Fail(*turn.Err);
  }
  auto& message = *turn.Message;
  if (message.ResponseMeta.Usage.TotalTokens > 0) s->AddTokenUsage(UsageOf(message.ResponseMeta.Usage, true));
  TagMessage(*s, message);
  s->GetShortTermMemory()->AddMessage(turn.Message);
  if (StoreMessage && message.Content != kEmptyMessage) {
    if (auto st = StoreNodeMessage(*s, message); !st) {
      log.Debugf("[LLMNode] save message error, sessionId={}, requestId={}, err={}", ids.SessionId, ids.RequestId, st.error());
      return base::Fail(st.error());
    }
  }
  s->IncrLLMCallCount();
  return state;
}

base::Result<graph::StatePtr> ForceFinishLLMNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  if (ForceFinishPrompt.empty()) return state;
  auto memory = s->GetShortTermMemory();
  if (memory) {
    auto prompt = std::make_shared<KitMessage>();
    prompt->Role = ag::kRoleUser;
    prompt->Content = ForceFinishPrompt;
    memory->AppendMessages({prompt});
  }
  auto log = lg::FromContext(ctx);
  const auto ids = IdsOf(*s);
  auto turn = Model.InvokeLLM(ctx, *s);
  if (turn.Err) {
    log.Debugf("[ForceFinishLLMNode] finish invokeLLM with error, taskId={}, requestSetId={}, requestId={}, error={}",
               Model.TaskId, ids.RequestId, turn.ModelRequestId, *turn.Err);
    return base::Fail(*turn.Err);
  }
  log.Debugf("[ForceFinishLLMNode] finish invokeLLM, taskId={}, requestSetId={}, requestId={}, message={}", Model.TaskId,
             ids.RequestId, turn.ModelRequestId, turn.Message->Content);
  if (turn.Message->ResponseMeta.Usage.TotalTokens > 0) s->AddTokenUsage(UsageOf(turn.Message->ResponseMeta.Usage, false));
  memory->AddMessage(turn.Message);
  return state;
}

base::Result<graph::StatePtr> TokenOverLimitNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  auto s = AsAgentState(state);
  if (!s) return base::Fail(ErrNotAgentState);
  auto meta = s->GetRuntimeMeta();
  if (meta) {
    meta->InputTokenOverLimit = false;
    ++meta->TokenOverLimitCount;
  }
  auto memory = s->GetShortTermMemory();
  if (!memory) return state;
  auto log = lg::FromContext(ctx);
  const auto ids = IdsOf(*s);
  const int64_t count = meta ? meta->TokenOverLimitCount : 0;
  if (count > kMaxTokenOverLimitCount) {
    log.Errorf("[TokenOverLimitNode] token over limit count exceeded max={}, sessionId={}, requestId={}",
               kMaxTokenOverLimitCount, ids.SessionId, ids.RequestId);
    return base::Fail(errs::AsError(
        errs::New(500, fmt::format("token over limit after multiple compact attempts, count={}", count))));
  }
  log.Infof("[TokenOverLimitNode] LLM token over limit, executing aggressive compact, sessionId={}, requestId={}, "
            "tokenOverLimitCount={}",
            ids.SessionId, ids.RequestId, count);
  auto defs = ConvertToModelToolParam(ctx, Tools);
  auto info = ConversationOf(ids.SessionId);
  compact::CompactParams params{info.ProjectRuleAndUserInfo, ids.RequestId, ::kemor::util::NewUUID(), defs, 0, false,
                                false, ModelKeyOf(s->GetAskParams()), std::nullopt};
  auto [result, status] = compact::GlobalModelCompactor().CompactDir(ctx, memory, params);
  if (!status) {
    log.Errorf("[TokenOverLimitNode] failed to compact messages, sessionId={}, requestId={}, error={}", ids.SessionId,
               ids.RequestId, status.error());
    return base::Fail(status.error());
  }
  if (!result.Messages.empty()) {
    memory->SetMessages(result.Messages);
    log.Infof("[TokenOverLimitNode] aggressive compact completed, sessionId={}, requestId={}, beforeTokens={}, afterTokens={}",
              ids.SessionId, ids.RequestId, result.PromptTokens, result.SummaryToken);
  }
  return state;
}

base::Result<graph::StatePtr> FinishNode::Stream(const base::Context& ctx, graph::StatePtr state) {
  if (StatePostHandler) return StatePostHandler(ctx, std::move(state));
  return state;
}

}  // namespace kemor::chat::agents::prebuild::common::nodes
