#include "core/api/agent/chat/chat.h"

#include "chat/agents/support/agent_host.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/chat_handler.h"
#include "chat/chains/chat_service.h"
#include "chat/chains/stop/stop.h"
#include "chat/code_change_apply.h"
#include "chat/service/session_service.h"
#include "chat/util/chat_records.h"
#include "chat/util/model_config.h"
#include "core/api/agent/chat/compact.h"
#include "core/api/agent/chat/experts.h"
#include "core/api/agent/context/context.h"
#include "core/stable/stable.h"
#include "core/transport/comm_server.h"

namespace kemor::core::api::agent::chat {

namespace chains = ::kemor::chat::chains;
namespace service = ::kemor::chat::service;
namespace support = ::kemor::chat::agents::support;
using definition::Response;

void to_json(Json& j, const SessionList& v) {
  if (!v.sessions) {
    j = nullptr;
    return;
  }
  j = Json::array();
  for (const auto& s : *v.sessions) j.push_back(s);
}

void to_json(Json& j, const BoolResult& v) { j = v.value; }

namespace {

std::shared_ptr<rpc::standin::Processor> DefaultProcessor(rpc::HandlerContext& hc) {
  return hc.Selector ? hc.Selector->GetDefaultProcessor() : nullptr;
}

base::Error NoProcessor() { return base::Error("no default processor"); }

base::Error SessionServiceNotReady() { return base::Error("session service is not ready"); }

core::errors::ErrorPtr MonitorError(const std::optional<base::Error>& err, const std::exception_ptr& crash,
                                    const std::string& stack) {
  if (crash) return core::errors::New(10501, core::errors::GetRecoverMessage(crash), {stack});
  if (err) return core::errors::ToZarnError(err);
  return nullptr;
}

}  // namespace

std::optional<core::monitor::ApiMonitorData> AskMonitor(const base::Context&, const std::string&, const Json* params,
                                                        const Json*, const std::optional<base::Error>& err,
                                                        const std::exception_ptr& crash, const std::string& stack) {
  definition::AskParams ask;
  try {
    if (params && params->is_object()) ask = params->get<definition::AskParams>();
  } catch (const std::exception&) {
    // Parameters that do not decode: the record keeps what is known (nothing).
  }
  core::monitor::ApiMonitorData d;
  d.RequestId = ask.requestId;
  d.Error = MonitorError(err, crash, stack);
  d.Success = d.Error == nullptr;
  Json extra = {{"mode", ask.mode}, {"chat_task", ask.chatTask}, {"session_type", ask.sessionType}};
  if (auto mc = ::kemor::chat::util::PrepareModelConfig(ask)) extra["model"] = mc->key;
  d.Extra = std::move(extra);
  return d;
}

base::Result<Response> AskHandler(rpc::HandlerContext& hc, definition::AskParams& ask) {
  auto cc = context::NewChatContext(hc, ask);
  auto logger = cc->GetLogger();
  logger.Debugf("chat ask params: {}", rpc::MaskSecrets(Json(ask).dump()));
  if (auto mc = ::kemor::chat::util::PrepareModelConfig(ask);
      mc && !mc->is_vl && ::kemor::chat::util::HasImage(ask.sessionId, ask)) {
    logger.Warnf("zarnError.KemorModalIsNotVlError modelConfig: {{Key:{} IsVl:{} MaxInputTokens:{}}}", mc->key, mc->is_vl,
                 mc->max_input_tokens);
    cc->GetChatHandler()->OnFinish("trying to submit images without a vision-enabled model selected", 90000);
    return definition::NewErrorResponse("KemorModalIsNotVl", "Model does not support vision", nullptr);
  }
  core::stable::GoSafe(
      cc->Ctx(),
      [cc, ask] {
        auto service = chains::GetChatService();
        if (!service) {
          cc->GetChatHandler()->OnFinish("chat process error", 500);
          return;
        }
        auto [result, status] = service->Ask(cc, ask);
        if (!status) {
          cc->GetLogger().Errorf("Failed to invoke chatAgent chain reply: requestId: {}, err: {}", result.requestId,
                                 status.error());
        }
      },
      core::stable::SceneAgentChat);
  return definition::NewSuccessResponse(nullptr);
}

base::Result<definition::ChatReplyListResult> ReplyRequestHandler(rpc::HandlerContext& hc, definition::ReplyRequestParams& p) {
  auto proc = DefaultProcessor(hc);
  if (!proc) return base::Fail(NoProcessor());
  return proc->ReplyRequestLocal(p.requestId, p.sessionId);
}

base::Result<definition::ChatStopResult> StopHandler(rpc::HandlerContext& hc, definition::ChatStopParam& p) {
  auto sc = context::NewStopContext(hc, p);
  chains::stop::StopRequest().Store(p.requestId);
  auto service = chains::GetChatService();
  p.isModelQueuing = service && service->StopPolling(p);
  auto proc = DefaultProcessor(hc);
  if (!proc) return base::Fail(NoProcessor());
  // The processor sends the stop's finishes and cancels the request's agent.
  return proc->ChatStop(sc->Ctx(), p);
}

base::Result<definition::ChatStopResult> StopSessionHandler(rpc::HandlerContext& hc, definition::SessionStopParam& p) {
  auto proc = DefaultProcessor(hc);
  if (!proc) return base::Fail(NoProcessor());
  return proc->SessionStop(core::transport::CopyContext(hc.Ctx()), p.sessionId);
}

base::Result<definition::ChatLikeResult> LikeHandler(rpc::HandlerContext& hc, definition::ChatLikeParams& p) {
  auto proc = DefaultProcessor(hc);
  if (!proc) return base::Fail(NoProcessor());
  return proc->ChatLike(hc.Ctx(), p);
}

base::Result<definition::ChatSystemEventResult> SystemEventHandler(rpc::HandlerContext& hc,
                                                                   definition::ChatSystemEventParams& p) {
  auto proc = DefaultProcessor(hc);
  if (!proc) return base::Fail(NoProcessor());
  return proc->ChatSystemEvent(hc.Ctx(), p);
}

base::Result<definition::ChatSession> GetSessionByIdHandler(rpc::HandlerContext& hc, definition::GetSessionParam& p) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail(SessionServiceNotReady());
  auto s = store->GetChatSession(p.sessionId);
  if (!s) hc.GetLogger().Errorf("Failed to get chat session: {}", s.error());
  return s;
}

base::Result<SessionList> ListAllSessionsHandler(rpc::HandlerContext& hc, rpc::EmptyRequest&) {
  const auto [path, hasFolder] = hc.Workspace.GetWorkspaceFolder();
  if (hasFolder) hc.GetLogger().Infof("loading sessions for workspace: {}", path);
  // No folder: null, as the editor expects; else the project's sessions.
  SessionList out;
  auto store = service::SessionServiceManager();
  auto sessions = store ? store->ListAllChatSessions(hc.Workspace.WorkspaceFolders, false)
                        : std::vector<definition::ChatSession>{};
  if (!hc.Workspace.Hash().empty()) out.sessions = std::move(sessions);
  const size_t n = out.sessions ? out.sessions->size() : 0;
  hc.GetLogger().Infof("List all sessions: projectUri: {}, length: {}", path, n);
  if (hasFolder) hc.GetLogger().Infof("loaded {} sessions for workspace: {}", n, path);
  return out;
}

base::Result<Response> DeleteSessionByIdHandler(rpc::HandlerContext&, definition::DeleteSessionParam& p) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail(SessionServiceNotReady());
  store->DeleteChatSession(p.sessionId);
  return definition::NewSuccessResponse(nullptr);
}

base::Result<Response> ClearAllSessionsHandler(rpc::HandlerContext&, rpc::EmptyRequest&) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail(SessionServiceNotReady());
  store->ClearUserChatSessions();
  return definition::NewSuccessResponse(nullptr);
}

base::Result<BoolResult> DeleteChatByIdHandler(rpc::HandlerContext& hc, definition::DeleteSessionChatParam& p) {
  auto store = service::SessionServiceManager();
  if (!store) return base::Fail(SessionServiceNotReady());
  if (auto s = store->DeleteChat(p.sessionId, p.requestId); !s) {
    hc.GetLogger().Errorf("Failed to delete chat: {}", s.error());
    return base::Fail(s.error());
  }
  return BoolResult{true};
}

base::Result<BoolResult> CodeChangeApplyHandler(rpc::HandlerContext& hc, definition::CodeChangeApplyParams& p) {
  if (auto s = ::kemor::chat::ApplyAskCodeChanges(hc.Ctx(), p); !s) {
    hc.GetLogger().Errorf("Failed to apply code changes: {}", s.error());
    return base::Fail(s.error());
  }
  return BoolResult{true};
}

base::Result<definition::AgentStepConfirmResult> ReceiveNoticeHandler(rpc::HandlerContext& hc,
                                                                      definition::ChatNotifier& p) {
  definition::AgentStepConfirmResult r;
  r.requestId = p.requestId;
  auto s = support::ChatNoticeProcess(hc.Ctx(), p);
  r.successful = s.has_value();
  if (!s) {
    r.errorMessage = s.error().String();
    hc.GetLogger().Errorf("Failed to resume agent: {}", s.error());
  }
  return r;
}

void InitHandlers() {
  const std::vector<rpc::MiddlewareFunc> monitored{rpc::WithMonitor(core::monitor::DefaultApiMonitorWithRequestId)};
  rpc::RegisterTypedHandler<definition::AskParams, Response>("chat/ask", AskHandler, {rpc::WithMonitor(AskMonitor)});
  rpc::RegisterTypedHandler<definition::ReplyRequestParams, definition::ChatReplyListResult>(
      "chat/replyRequest", ReplyRequestHandler, monitored);
  rpc::RegisterTypedHandler<definition::ChatStopParam, definition::ChatStopResult>("chat/stop", StopHandler, monitored);
  rpc::RegisterTypedHandler<definition::SessionStopParam, definition::ChatStopResult>("chat/stopSession",
                                                                                      StopSessionHandler, monitored);
  rpc::RegisterTypedHandler<definition::ChatLikeParams, definition::ChatLikeResult>("chat/like", LikeHandler, monitored);
  rpc::RegisterTypedHandler<definition::ChatSystemEventParams, definition::ChatSystemEventResult>(
      "chat/systemEvent", SystemEventHandler, monitored);
  rpc::RegisterTypedHandler<definition::GetSessionParam, definition::ChatSession>("chat/getSessionById",
                                                                                   GetSessionByIdHandler, monitored);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, SessionList>("chat/listAllSessions", ListAllSessionsHandler, monitored);
  rpc::RegisterTypedHandler<definition::DeleteSessionParam, Response>("chat/deleteSessionById",
                                                                      DeleteSessionByIdHandler, monitored);
  rpc::RegisterTypedHandler<rpc::EmptyRequest, Response>("chat/clearAllSessions", ClearAllSessionsHandler, monitored);
  rpc::RegisterTypedHandler<definition::DeleteSessionChatParam, BoolResult>("chat/deleteChatById",
                                                                            DeleteChatByIdHandler, monitored);
  rpc::RegisterTypedHandler<definition::CodeChangeApplyParams, BoolResult>("chat/codeChange/apply",
                                                                           CodeChangeApplyHandler, monitored);
  rpc::RegisterTypedHandler<definition::ChatNotifier, definition::AgentStepConfirmResult>(
      "chat/receive/notice", ReceiveNoticeHandler, monitored);
  rpc::RegisterTypedHandler<definition::ContextCompactParam, definition::ContextCompactResult>(
      "context/compact", ContextCompactHandler, monitored);
  rpc::RegisterTypedHandler<acp_sdk::api::PromptRequest, Response>("experts/addUserMessage",
                                                                   ExpertsAddUserMessageHandler, monitored);
  rpc::RegisterTypedHandler<ExpertsDeleteUserMessageParams, Response>("experts/deleteUserMessage",
                                                                      ExpertsDeleteUserMessageHandler, monitored);
}

}  // namespace kemor::core::api::agent::chat
