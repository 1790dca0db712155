#include "chat/chatter.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "auth/request_auth.h"
#include "auth/user_info.h"
#include "chat/agents/coder/session_title.h"
#include "chat/agents/support/agent_host.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/model_stream.h"
#include "chat/chains/common/context_keys.h"
#include "chat/chains/common/keys.h"
#include "chat/chat_request.h"
#include "chat/rag_statistics.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/util/chat_records.h"
#include "chat/util/context_transform.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "common/remoting/client/http.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "extension/filter/filter.h"
#include "memory/recall/recall.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "remoting/sse/client.h"
#include "service/tarvel/tarvel.h"
#include "config/settings_ops.h"
#include "util/flags.h"
#include "chat/chains/stop/stop.h"
#include "chat/strategy/reply_strategy.h"
#include "chat/output_decorator.h"

namespace kemor::chat {

namespace log = ::kemor::common::logging;
namespace ck = ::kemor::chat::chains::common;
namespace support = ::kemor::chat::agents::support;
using definition::Json;

bool IsCodeTask(const std::string& chatTask) {
  static const std::set<std::string> kCodeTasks = {"TERMINAL_COMMAND_GENERATION", "TERMINAL_EXPLAIN_FIX",
                                                    "GENERATE_TESTCASE",           "EXPLAIN_CODE",
                                                    "CODE_GENERATE_COMMENT",       "OPTIMIZE_CODE",
                                                    "CODE_PROBLEM_SOLVE"};
  return kCodeTasks.count(chatTask) > 0;
}

std::string getRemoteServiceName(const definition::RemoteChatAsk& remote, const definition::AskParams& ask) {
  if (ask.sessionType == "inline") return "agent_chat_generation";
  if (IsCodeTask(ask.chatTask)) return "chat_ask";
  if (ask.chatTask == "RETRY_TASK" && IsCodeTask(remote.chat_task)) return "chat_ask";
  return "agent_chat_generation";
}

std::string SessionTitleOf(const definition::AskParams& ask) {
  if (ask.chatTask == "FREE_INPUT") {
    if (ask.chatContext.is_object()) {
      auto it = ask.chatContext.find("text");
      if (it != ask.chatContext.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
      }
    }
    return ask.questionText;
  }
  return ask.questionText.empty() ? ask.chatTask : ask.questionText;
}

base::Result<definition::ChatSession> NewChatSession(const std::vector<definition::WorkspaceFolder>& folders,
                                                     const std::function<std::string()>& title,
                                                     const definition::AskParams& ask) {
  return service::NewChatSessionRow(folders, ask, title ? title() : "", "1");
}

// ---- package state ----------------------------------------------------------------------------------

namespace {

struct ChatRequestResponse {
  definition::AskParams AskParam;
  definition::ChatAskExtraParams AskExtra;
  std::optional<common::remoting::client::Request> Request;
  std::string ChatStatus = "init";
};

// The finish guard of one streamed answer: whichever end comes first sends the one terminal finish.
struct AnswerEnd {
  std::atomic<bool> finished{false};
  // Ends the answer's subscription (a stop need not wait for the next event).
  remoting::sse::CloseChan close{1};
  bool Claim() { return !finished.exchange(true); }
};

struct BufferEntry {
  definition::ChatAnswer answer;
  base::TimePoint start;
};

std::mutex g_chatterStateMu;
std::map<std::string, std::shared_ptr<ChatRequestResponse>> g_chatRequestResponseMap;
std::deque<std::string> g_recentRequestIds;
std::map<std::string, std::shared_ptr<ChatOutputDecorator>> g_answerController;
std::map<std::string, BufferEntry> g_chatAnswerBuffer;
std::map<std::string, std::shared_ptr<AnswerEnd>> g_answerEnds;

void RegisterRequest(const std::string& id, std::shared_ptr<ChatRequestResponse> entry) {
  std::lock_guard lk(g_chatterStateMu);
  g_chatRequestResponseMap[id] = std::move(entry);
}

// The answer ended: the entry goes and the id joins the bounded list of recent ones.
void ReleaseRequest(const std::string& id) {
  std::lock_guard lk(g_chatterStateMu);
  g_chatRequestResponseMap.erase(id);
  auto it = std::find(g_recentRequestIds.begin(), g_recentRequestIds.end(), id);
  if (it != g_recentRequestIds.end()) g_recentRequestIds.erase(it);
  g_recentRequestIds.push_back(id);
  while (g_recentRequestIds.size() > kRecentRequestIds) g_recentRequestIds.pop_front();
}

void SetRequestHttp(const std::string& id, const common::remoting::client::Request& req) {
  std::lock_guard lk(g_chatterStateMu);
  if (auto it = g_chatRequestResponseMap.find(id); it != g_chatRequestResponseMap.end()) it->second->Request = req;
}

std::shared_ptr<ChatOutputDecorator> TakeDecorator(const std::string& id) {
  std::lock_guard lk(g_chatterStateMu);
  auto it = g_answerController.find(id);
  if (it == g_answerController.end()) return nullptr;
  auto d = std::move(it->second);
  g_answerController.erase(it);
  return d;
}

std::shared_ptr<ChatOutputDecorator> FindDecorator(const std::string& id) {
  std::lock_guard lk(g_chatterStateMu);
  auto it = g_answerController.find(id);
  return it == g_answerController.end() ? nullptr : it->second;
}

std::optional<BufferEntry> TakeBuffer(const std::string& id) {
  std::lock_guard lk(g_chatterStateMu);
  auto it = g_chatAnswerBuffer.find(id);
  if (it == g_chatAnswerBuffer.end()) return std::nullopt;
  auto e = std::move(it->second);
  g_chatAnswerBuffer.erase(it);
  return e;
}

bool HasBuffer(const std::string& id) {
  std::lock_guard lk(g_chatterStateMu);
  return g_chatAnswerBuffer.count(id) > 0;
}

std::shared_ptr<AnswerEnd> FindAnswerEnd(const std::string& id) {
  std::lock_guard lk(g_chatterStateMu);
  auto it = g_answerEnds.find(id);
  return it == g_answerEnds.end() ? nullptr : it->second;
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr auto kClientRequestWait = std::chrono::seconds(3);
constexpr auto kFinishWait = std::chrono::seconds(10);

void SendToClient(const base::Context& ctx, const char* method, const Json& params, base::Duration wait) {
  if (auto st = core::transport::SendRequestWithTimeout(ctx, method, params.dump(), nullptr, wait); !st) {
    log::FromContext(ctx).Warnf("Send request {} error: {}", method, st.error().String());
  }
}

// A finish goes through the chat handler of the request's chat or stop context, else straight to the client.
void SendFinish(const base::Context& ctx, const definition::ChatFinish& f) {
  if (auto cc = support::GetChatContext(ctx)) {
    cc->GetChatHandler()->OnFinishData(f);
    return;
  }
  if (auto sc = support::GetStopContext(ctx)) {
    sc->GetChatHandler()->OnFinishData(f);
    return;
  }
  SendToClient(ctx, "chat/finish", Json(f), kFinishWait);
}

// ---- answer buffer ----

void SendNotificationError(const base::Context& ctx, bool timeout) {
  definition::NotificationError e;
  e.code = timeout ? "generating_timeout_error" : "apply_unknown_error";
  e.message = timeout ? "Chat generating timeout, please try later" : "System Error, please try later";
  auto copied = core::transport::CopyContext(ctx);
  core::stable::GoSafe(
      copied,
      [copied, e] {
        if (auto st = core::transport::SendRequestWithTimeout(copied, "error/notificationError", Json(e).dump(), nullptr,
                                                              kClientRequestWait);
            !st) {
          log::Warnf("Send request error/notificationError error: {}", st.error().String());
        }
      },
      core::stable::SceneChatAsk);
}

// The snapshot that stands for the session now: its current one, else the first of its list.
std::optional<definition::Snapshot> SessionSnapshot(const std::string& sessionId) {
  auto [current, ok] = service::GetCurrentSnapshot(sessionId);
  if (ok) return current;
  if (auto ws = service::WorkingSpaceServiceManager()) {
    if (auto list = ws->ListSnapshot(sessionId); list && !list->empty()) return static_cast<definition::Snapshot>(list->front());
  }
  return std::nullopt;
}

void CancelSnapshotOf(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                      definition::JsonMap params) {
  auto snap = SessionSnapshot(sessionId);
  if (!snap || snap->ChatRecordId != requestId) return;
  if (auto ws = service::WorkingSpaceServiceManager()) {
    definition::SnapshotOperateParams op;
    op.id = snap->id;
    op.opType = "CANCEL";
    op.params = std::move(params);
    (void)ws->OperateSnapshot(ctx, op);
  }
}

void UpdateRecord(const BufferEntry& e, const std::string& answer, const std::string& errorText, int64_t finishStatus) {
  auto store = service::SessionServiceManager();
  if (!store || e.answer.requestId.empty() || e.answer.sessionId.empty()) return;
  definition::ChatRecord r;
  r.requestId = e.answer.requestId;
  r.sessionId = e.answer.sessionId;
  r.answer = answer;
  r.filterStatus = extension::filter::GetFilterStatus(e.answer.requestId);
  r.errorResult = errorText;
  r.finishStatus = finishStatus;
  r.gmtModified = base::UnixMillis(base::Now());
  store->UpdateChatContent(r);
  extension::filter::RemoveFilterStatus(e.answer.requestId);
}

}  // namespace

void finishChatAnswer(const std::string& requestId, const std::shared_ptr<ChatOutputDecorator>& decorator) {
  if (decorator) decorator->Finish();
  auto e = TakeBuffer(requestId);
  if (!e) return;
  // An inline edit stores its whole answer, not the pieces that were shown.
  const bool inlineEdit = std::dynamic_pointer_cast<InlineEditOutputDecorator>(decorator) != nullptr;
  UpdateRecord(*e, inlineEdit ? decorator->GetOutputText() : e->answer.text, "", 0);
}

void finishChatAnswerWithErrorResult(const base::Context& ctx, const std::string& requestId,
                                     const std::string& errorText,
                                     const std::shared_ptr<ChatOutputDecorator>& decorator) {
  if (decorator) decorator->Finish();
  auto e = TakeBuffer(requestId);
  if (!e) return;
  UpdateRecord(*e, e->answer.text, errorText, 1);
  auto snap = SessionSnapshot(e->answer.sessionId);
  if (!snap || snap->ChatRecordId != requestId) return;
  CancelSnapshotOf(ctx, e->answer.sessionId, requestId, {{"FAILED", true}, {"ERROR_CODE", "chat_finish_error"}});
  SendNotificationError(ctx, errorText == "timeout");
}

void finishChatThink(const std::string& requestId, const std::string& reasoning) {
  definition::ChatAnswer a;
  {
    std::lock_guard lk(g_chatterStateMu);
    auto it = g_chatAnswerBuffer.find(requestId);
    if (it == g_chatAnswerBuffer.end()) return;
    a = it->second.answer;
  }
  auto store = service::SessionServiceManager();
  if (!store || a.requestId.empty() || a.sessionId.empty()) return;
  definition::ChatRecord r;
  r.requestId = a.requestId;
  r.sessionId = a.sessionId;
  r.reasoningContent = reasoning;
  store->UpdateChatReasoningContent(r);
}

remoting::RequestOptions StatusHeaderOptions(const base::Context& ctx) {
  remoting::RequestOptions opts;
  opts.WorkspacePath = definition::GetWorkspacePathFromContext(ctx);
  if (auto status = ::kemor::service::tarvel::Instance()) {
    std::vector<std::pair<std::string, std::string>> headers;
    status->AddStatusHeaders(opts.WorkspacePath, headers);
    for (const auto& [k, v] : headers) remoting::AddCustomHeader(&opts, k, v);
  }
  return opts;
}

namespace {

void logTokenUsageAsync(const std::string& body, const std::string& requestId) {
  core::stable::GoSafe(
      base::Background(),
      [body, requestId] {
        try {
          Json j = Json::parse(body, nullptr, false);
          if (!j.is_object()) {
            log::Debugf("Failed to parse response body for token usage: {}", "not a JSON object");
            return;
          }
          auto u = j.find("usage");
          if (u == j.end() || !u->is_object()) return;
          nlohmann::ordered_json info;
          info["request_id"] = requestId;
          for (const char* k : {"completion_tokens", "prompt_tokens", "total_tokens"}) {
            info[k] = u->contains(k) ? (*u)[k] : Json(nullptr);
          }
          if (auto d = u->find("prompt_tokens_details"); d != u->end() && d->is_object()) {
            if (d->contains("cacheable_tokens")) info["cacheable_tokens"] = (*d)["cacheable_tokens"];
            if (d->contains("cached_tokens")) info["cached_tokens"] = (*d)["cached_tokens"];
          }
          log::Infof("[TOKEN_USAGE]: {}", info.dump());
        } catch (const std::exception& e) {
          log::Errorf("Token usage logging failed: {}", e.what());
        }
      },
      core::stable::SceneChatAsk);
}

// The reasoning step of an answer piece: a think to send, or nothing, and the new status.
std::pair<std::optional<definition::ChatThink>, std::string> calChatReasoning(const std::string& requestId,
                                                                             const std::string& reasoning,
                                                                             const std::string& answer) {
  std::lock_guard lk(g_chatterStateMu);
  auto it = g_chatRequestResponseMap.find(requestId);
  if (it == g_chatRequestResponseMap.end()) return {std::nullopt, ""};
  auto& entry = *it->second;
  definition::ChatThink t;
  t.requestId = requestId;
  t.sessionId = entry.AskParam.sessionId;
  t.timestamp = NowMicros();
  if (entry.ChatStatus == "init") {
    if (reasoning.empty()) return {std::nullopt, entry.ChatStatus};
    entry.ChatStatus = "reasoning_start";
    t.text = reasoning;
    t.step = "start";
    return {t, entry.ChatStatus};
  }
  if (entry.ChatStatus == "reasoning_start") {
    if (!reasoning.empty()) {
      t.text = reasoning;
      t.step = "start";
      return {t, entry.ChatStatus};
    }
    if (!answer.empty()) {
      entry.ChatStatus = "reasoning_end";
      t.step = "done";
      return {t, entry.ChatStatus};
    }
  }
  return {std::nullopt, entry.ChatStatus};
}

definition::JsonMap AnswerExtra(const definition::RemoteChatAsk& remote, const definition::ChatAskExtraParams& extra) {
  return {{"sessionType", remote.session_type}, {"intentionType", extra.IntentionType}, {"mode", remote.mode}};
}

// A streamed ask whose request could not be built ends its turn with the error finish: the client
// already had its "success" reply to chat/ask and waits for a finish.
void EndUnsentAsk(const base::Context& ctx, const definition::AskParams& ask) {
  if (!ask.stream) return;
  definition::ChatFinish f;
  f.requestId = ask.requestId;
  f.sessionId = ask.sessionId;
  f.sessionType = ask.sessionType;
  f.reason = "{\"Chat error\"}";
  f.statusCode = 500;
  SendFinish(ctx, f);
}

void BroadcastLoginExpired(const base::Context& ctx) {
  definition::AuthStatusResult s;
  s.Status = 1;
  s.Whitelist = 4;
  core::transport::SendBroadcastWithTimeout(ctx, "auth/report", Json(s).dump());
}

}  // namespace

// ---- Chatter ----------------------------------------------------------------------------------------

Chatter::Chatter(std::shared_ptr<common::remoting::client::Client> httpClient) : httpClient_(std::move(httpClient)) {}

namespace {
std::atomic<int64_t> g_chatIdlePeriodMs{57000};
}  // namespace

void SetChatStreamIdlePeriod(base::Duration d) {
  g_chatIdlePeriodMs = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

int64_t ChatSseTimeoutSeconds() {
  return ::kemor::util::Flags().GetIntConfigValue("chat.sse.timeout", ::kemor::util::kFlagScopeClient, 285);
}

definition::AskResult Chatter::Ask(const base::Context& callerCtx, const definition::AskParams& original) {
  definition::AskParams ask = original;
  auto lg = log::FromContext(callerCtx);
  definition::ChatAskExtraParams extra = buildChatExtraParams(ask);
  base::Context ctx = base::WithValue(callerCtx, ck::CtxKeySessionId, ask.sessionId);

  definition::AskResult fail;
  fail.requestId = ask.requestId;
  // An ask the content filter blocked is refused: nothing is sent for it.
  if (extra.IsBlocked) {
    lg.Warnf("chat ask blocked by the content filter, requestId: {}", ask.requestId);
    fail.ErrorMsg = "chat ask blocked";
    fail.status = extra.FilterStatus;
    return fail;
  }

  auto entry = std::make_shared<ChatRequestResponse>();
  entry->AskParam = ask;
  entry->AskExtra = extra;
  RegisterRequest(ask.requestId, entry);
  struct Release {
    std::string id;
    ~Release() { ReleaseRequest(id); }
  } release{ask.requestId};

  if (auto it = ask.extra.find(std::string(ck::KeySlashCommandProcessText)); it != ask.extra.end() && it->second.is_string()) {
    if (ask.chatContext.is_object() || ask.chatContext.is_null()) ask.chatContext["text"] = it->second;
  }

  auto [remote, built] = BuildRemoteChatAskParamWithHistory(ctx, ask, extra);
  auto business = std::make_shared<definition::BusinessInfo>(remote.business);
  ctx = base::WithValue(ctx, support::kKeyBusinessContext, support::BusinessCtx{business});
  if (!built) {
    auto e = core::errors::New(10500, "build chat ask param failed", {built.error().String()});
    support::LogBizErrorAndReport(ctx, ask.requestId, remote.request_id, core::errors::AsError(e), nullptr);
    fail.ErrorMsg = built.error().String();
    EndUnsentAsk(ctx, ask);
    return fail;
  }

  if (ask.mode == "edit" && extra.CommonAgentName == "common" && remote.agent_id == "ai_chat" &&
      !IsCodeTask(remote.chat_task) && remote.task_definition_type != "custom") {
    lg.Debugf("reset agentId from {} to {}", remote.agent_id, "ai_developer");
    remote.agent_id = "ai_developer";
  }
  if (auto it = ask.extra.find("chat_mode"); it != ask.extra.end() && remote.chat_context &&
                                                remote.chat_context->is_object() && ask.chatTask == "FREE_INPUT") {
    auto& c = *remote.chat_context;
    if (!c.contains("extra") || !c["extra"].is_object()) c["extra"] = Json::object();
    c["extra"]["chat_mode"] = it->second;
  }
  // The question travels in the remote ask: only at debug level.
  lg.Debugf("Ask remoteQueryData = {}, sessionId={}", Json(remote).dump(), ask.sessionId);
  {
    core::telemetry::EventData data{{"agent_id", remote.agent_id},         {"task_id", remote.task_id},
                                    {"request_id", remote.request_id},     {"request_set_id", remote.request_set_id},
                                    {"chat_record_id", remote.chat_record_id}, {"mode", ask.mode},
                                    {"chat_task", ask.chatTask},           {"session_type", ask.sessionType},
                                    {"model_config", Json(remote.model_config).dump()},
                                    {"session_id", ask.sessionId}};
    core::stable::GoSafe(
        ctx, [data, id = ask.requestId] { core::telemetry::Report("chat-agent-request", id, data); },
        core::stable::SceneChatAsk);
  }

  std::vector<definition::WorkspaceFolder> folders;
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace)) folders = ws->WorkspaceFolders;
  auto session = NewChatSession(folders, [&] { return SessionTitleOf(ask); }, ask);
  if (session && !extra.IsBlocked) {
    if (auto store = service::SessionServiceManager()) {
      const bool existed = store->IsChatSessionExist(*session);
      if (!existed) store->CheckCreateChatSession(*session);
      util::DoRecordChat(remote, extra, *session, ask);
      if (!existed) {
        auto copied = core::transport::CopyContext(ctx);
        core::stable::GoSafe(
            copied,
            [copied, sid = ask.sessionId, title = session->sessionTitle, task = ask.chatTask] {
              if (auto st = agents::coder::SyncSessionTitle(copied, sid, title, task); !st) {
                log::Errorf("[chatter]SyncSessionTitle failed, {}", st.error().String());
              }
            },
            core::stable::SceneChatAsk);
      }
    }
  }

  const std::string service = getRemoteServiceName(remote, ask);
  auto opts = StatusHeaderOptions(ctx);
  remoting::BigModelSvcRequest svc{service, "llm_model_result", ask.stream, remoting::RequestBody::ChatAsk(remote),
                                   remote.request_id, remote.agent_id};
  const agent::ModelConfig* model = remote.model_config.Key.empty() ? nullptr : &remote.model_config;
  auto req = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), model, &opts);
  if (!req) {
    if (auth::IsTokenExpiredError(req.error())) {
      support::LogBizErrorAndReport(ctx, ask.requestId, remote.request_id,
                                    core::errors::AsError(core::errors::New(10401, "token expired", {req.error().String()})),
                                    nullptr);
      BroadcastLoginExpired(ctx);
    } else {
      support::LogBizErrorAndReport(
          ctx, ask.requestId, remote.request_id,
          core::errors::AsError(core::errors::New(10500, "build chat request failed", {req.error().String()})), nullptr);
    }
    lg.Errorf("Build new request to \"chat_ask\" failed");
    fail.ErrorMsg = req.error().String();
    // An expired login is answered by the login report alone.
    if (!auth::IsTokenExpiredError(req.error())) EndUnsentAsk(ctx, ask);
    return fail;
  }
  SetRequestHttp(ask.requestId, *req);
  lg.Debugf(
      "[ask llm route digest info] service_name:{}, sessionId:{}, agent_id:{}, task_id:{}, request_id:{}, "
      "request_set_id:{},chat_record_id:{}",
      service, ask.sessionId, remote.agent_id, remote.task_id, remote.request_id, remote.request_set_id,
      remote.chat_record_id);

  definition::JsonMap answer;
  base::Status answered = base::Ok();
  if (ask.stream) {
    answered = asyncAsk(ctx, *req, ask, remote, extra);
  } else if (auto a = syncAsk(*req, remote, extra)) {
    answer = std::move(*a);
  } else {
    answered = base::Fail(a.error());
  }

  if (extra.EnableKnowledgeRag || extra.EnableWorkspaceRag) {
    core::stable::GoSafe(ctx, [ask, extra] { logRagAsk(ask, extra); }, core::stable::SceneChatRagLog);
  }

  definition::AskResult out;
  out.requestId = remote.request_id;
  if (answered) {
    out.isSuccess = true;
    out.status = extra.FilterStatus;
    out.answer = std::move(answer);
    return out;
  }
  out.ErrorMsg = answered.error().String();
  if (auto [queued, ok] = util::GetQueueError(answered.error()); ok) {
    out.modelQueueStatus = queued;
    return out;
  }
  support::LogBizErrorAndReport(ctx, ask.requestId, remote.request_id, answered.error(), nullptr);
  lg.Errorf("Request to api \"chat_ask\" failed. chatTask: {}, err: {}", ask.chatTask, answered.error().String());
  lg.Debugf("failed ask question: {}", ask.questionText);
  return out;
}

base::Status Chatter::asyncAsk(const base::Context& ctx, const common::remoting::client::Request& req,
                               const definition::AskParams& ask, const definition::RemoteChatAsk& remote,
                               const definition::ChatAskExtraParams& extra) {
  auto lg = log::FromContext(ctx);
  const std::string id = ask.requestId;
  lg.Infof("Async chat, request id: {}", id);
  auto end = std::make_shared<AnswerEnd>();
  std::shared_ptr<ChatOutputDecorator> decorator;
  if (remote.session_type.empty() || remote.session_type == "chat" || extra.CommonAgentName == "common" ||
      remote.agent_id == "agent_common" || remote.agent_id == "agent_vl_common") {
    if (remote.agent_id == "agent_common" || remote.agent_id == "agent_vl_common") {
      decorator = std::make_shared<OpenaiStreamChatOutputDecorator>();
    } else {
      decorator = std::make_shared<CommonStreamChatOutputDecorator>();
    }
  } else if (remote.session_type == "inline" && ask.mode == "edit") {
    auto text = [&](const char* key) {
      auto it = ask.extra.find(key);
      return it != ask.extra.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
    };
    InlineEditOutputDecorator::Params p;
    auto full = ask.extra.find("fullFileEdit");
    p.fullFileEdit = full != ask.extra.end() && full->second.is_boolean() && full->second.get<bool>();
    p.fileCode = text("INLINE_CHAT_ACTIVE_FILE_FULL_CODE");
    p.selectedCode = text("INLINE_CHAT_SELECTED_CODE");
    p.startSymbol = text("INLINE_CHAT_START_SYMBOL");
    p.endSymbol = text("INLINE_CHAT_END_SYMBOL");
    p.requestId = id;
    p.closeTypeWriter = ask.closeTypewriter;
    decorator = std::make_shared<InlineEditOutputDecorator>(std::move(p));
  } else {
    lg.Warnf("init answer decorator with common stream output decorator");
    decorator = std::make_shared<CommonStreamChatOutputDecorator>();
  }
  {
    std::lock_guard lk(g_chatterStateMu);
    BufferEntry e;
    e.answer.requestId = id;
    e.answer.sessionId = ask.sessionId;
    e.start = base::Now();
    g_chatAnswerBuffer[id] = std::move(e);
    g_answerController[id] = decorator;
    g_answerEnds[id] = end;
  }
  const auto start = std::chrono::steady_clock::now();
  const int64_t timeoutSeconds = ChatSseTimeoutSeconds();
  const auto answerExtra = AnswerExtra(remote, extra);

  // The answer sender at the end of the processor chain.
  support::StreamingFunc sender = [id, sessionId = ask.sessionId, isFiltered = extra.IsFiltered, answerExtra](
                                      const base::Context& c, const std::string&, std::string_view piece) {
    definition::ChatAnswer a;
    a.requestId = id;
    a.sessionId = sessionId;
    a.text = std::string(piece);
    a.isFiltered = isFiltered;
    a.timestamp = NowMicros();
    a.extra = answerExtra;
    {
      std::lock_guard lk(g_chatterStateMu);
      if (auto it = g_chatAnswerBuffer.find(id); it != g_chatAnswerBuffer.end()) it->second.answer.text += a.text;
    }
    return core::transport::SendRequestWithTimeout(c, "chat/answer", Json(a).dump(), nullptr, kClientRequestWait);
  };
  const bool smooth = remote.session_type == "inline" && ask.mode == "edit";
  auto chain = support::ProcessorChain(id, ask.closeTypewriter, smooth, ask.mode, config::GetAskModeUseTools(),
                                       ask.sessionType, sender);
  auto cleanupChain = [&] { support::CleanupProcessorChain(ctx, id); };

  // The one terminal finish of this answer.
  auto finishOnce = [&](const definition::ChatFinish& f) {
    if (!end->Claim()) return false;
    SendFinish(ctx, f);
    return true;
  };
  auto finishOf = [&](const std::string& reason, int64_t code) {
    definition::ChatFinish f;
    f.requestId = id;
    f.sessionId = ask.sessionId;
    f.sessionType = remote.session_type;
    f.reason = reason;
    f.statusCode = code;
    f.extra = answerExtra;
    return f;
  };
  std::string accumulated;

  auto handler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&,
                     const remoting::sse::Event& ev, remoting::sse::CloseChan& close) {
    try {
      if (ev.Event == "error") {
        auto d = TakeDecorator(id);
        finishChatAnswerWithErrorResult(ctx, id, "sse error", d);
        lg.Errorf("Answer finish error, reason={}", ev.Data);
        support::LogBizErrorAndReport(ctx, id, remote.request_id,
                                      core::errors::AsError(core::errors::New(10500, "chat sse error", {ev.Data})), nullptr);
        // The error ends the answer: the subscription's error brings the one error finish.
        close.TrySend(base::Error("chat sse error: " + ev.Data));
        return;
      }
      if (ev.Event == "finish") {
        if (ev.Data == "forceFinish") {
          // The client's own finish after a silent period: the answer did not end.
          close.TrySend(base::Error("chat stream idle"));
          return;
        }
        std::string last;
        if (auto d = FindDecorator(id)) {
          std::string whole = d->GetOutputText();
          if (whole.empty() || whole.back() != '\n') whole += "\n";
          d->UpdateOutputText(whole, true);
          last = d->GetAppendText();
          if (!last.empty() && last.back() == '\n') last.pop_back();
        }
        lg.Infof("chat finish, requestId: {}, cost: {}ms", id,
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (auto user = auth::GetCachedUserInfo()) {
          definition::AskFinishParam p;
          p.model_key = ask.modelQueueType;
          p.user_id = user->Uid;
          p.request_set_id = remote.request_set_id;
          p.time_consumed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
          auto copied = core::transport::CopyContext(ctx);
          core::stable::GoSafe(copied, [copied, p] { util::SendAskFinish(copied, p); }, core::stable::SceneChatAsk);
        }
        if (!last.empty()) {
          if (auto st = chain(ctx, "content", last); !st) {
            lg.Errorf("Send request chat/answer error: {}", st.error().String());
            close.TrySend(base::Error("send last answer text failed: " + st.error().String()));
            return;
          }
        }
        auto d = TakeDecorator(id);
        cleanupChain();
        finishChatAnswer(id, d);
        auto success = finishOf("success", 200);
        if (auto inlineEdit = std::dynamic_pointer_cast<InlineEditOutputDecorator>(d);
            inlineEdit && remote.session_type == "inline") {
          auto full = ask.extra.find("fullFileEdit");
          if (full != ask.extra.end() && full->second.is_boolean() && full->second.get<bool>()) {
            success.fullAnswer = inlineEdit->GetFullAnswer();
          }
        }
        finishOnce(success);
        if (!ask.AttachedInputs.empty() || ask.sessionType == "inline") {
          lg.Debugf("chat answer finished, requestId: {}, length: {}", id, (d ? d->GetOutputText() : accumulated).size());
        }
        close.TrySend(std::nullopt);
        return;
      }
      auto decoded = definition::DecodeChatResponse(ev.Data);
      if (!decoded) {
        lg.Errorf("Unmarshal sse msg data error: {}", decoded.error().String());
        return;
      }
      const auto& cr = *decoded;
      // Only a body that names a usage can log one: the others need no task of their own.
      if (cr.statusCodeValue == 200 && cr.body.find("\"usage\"") != std::string::npos) logTokenUsageAsync(cr.body, id);
      if (cr.statusCodeValue == 200) {
        if (!HasBuffer(id) || chains::stop::IsUsrStop(id)) {
          lg.Infof("Close chat response body success");
          close.TrySend(std::nullopt);
          return;
        }
        std::string text, reasoning;
        const bool common = remote.agent_id == "agent_common" || remote.agent_id == "agent_vl_common";
        if (common) {
          if (cr.body == "[DONE]") return;
          if (cr.body.rfind("[NOTIFICATIONS]#", 0) == 0) {
            // Notices are never answer text.
            const std::map<std::string, std::string> extras{{"sessionType", ask.sessionType}};
            support::HandleNotifications(ctx, cr.body, remote.request_id, remote.session_id, &extras, nullptr);
            return;
          }
          Json chunk = Json::parse(cr.body, nullptr, false);
          if (!chunk.is_object()) {
            lg.Errorf("failed to decode stream payload: {}", cr.body.substr(0, 200));
            return;
          }
          auto choices = chunk.find("choices");
          if (choices == chunk.end() || !choices->is_array() || choices->empty()) {
            lg.Errorf("stream payload choices is empty");
            return;
          }
          const Json& delta = (*choices)[0].value("delta", Json::object());
          if (auto c = delta.find("content"); c != delta.end() && c->is_string()) text = c->get<std::string>();
          if (auto r = delta.find("reasoning_content"); r != delta.end() && r->is_string()) reasoning = r->get<std::string>();
        } else {
          auto body = definition::NewChatBody(cr.body);
          if (!body) {
            lg.Errorf("Unmarshal Chat body error: {}", body.error().String());
            return;
          }
          text = body->GetOutputText();
          reasoning = body->GetReasoningText();
        }
        std::string append, appendReasoning, wholeReasoning;
        if (auto d = FindDecorator(id)) {
          d->UpdateOutputText(text, false);
          d->UpdateReasoningText(reasoning);
          append = d->GetAppendText();
          appendReasoning = d->GetAppendReasoningText();
          wholeReasoning = d->GetReasoningText();
        }
        accumulated += append;
        auto [think, step] = calChatReasoning(id, appendReasoning, append);
        if (think) {
          think->extra = answerExtra;
          if (auto st = core::transport::SendRequestWithTimeout(ctx, "chat/think", Json(*think).dump(), nullptr,
                                                                kClientRequestWait);
              !st) {
            lg.Errorf("Send request chat/think error: {}", st.error().String());
            return;
          }
          if (step == "reasoning_end") finishChatThink(id, wholeReasoning);
        }
        if (!append.empty()) (void)chain(ctx, "content", append);
        return;
      }
      if (auto [queued, ok] = util::GetQueueErrorFromString(cr.body); ok && queued.isQueued) {
        close.TrySend(core::errors::AsError(core::errors::New(10605, cr.body)));
        return;
      }
      auto d = TakeDecorator(id);
      finishChatAnswerWithErrorResult(ctx, id, cr.body, d);
      lg.Errorf("Answer finished, reason: {}", cr.body);
      auto err = core::errors::AsError(core::errors::New(cr.statusCodeValue, cr.body));
      support::LogBizErrorAndReport(ctx, id, remote.request_id, err, nullptr);
      finishOnce(finishOf(cr.body, cr.statusCodeValue));
      close.TrySend(err);
    } catch (const std::exception& e) {
      lg.Errorf("chat triggered panic. askParams: {}, extraParams: {}", ask.requestId, Json(extra).dump());
      lg.Errorf("recover from crash. err: {}, stack: {}", e.what(), "");
      close.TrySend(base::Error(std::string("chat handler crashed: ") + e.what()));
    }
  };

  auto timeoutHandler = [&](const remoting::sse::HttpRequest&, const remoting::sse::HttpResponse&) {
    try {
      lg.Errorf("Chat timeout");
      auto d = TakeDecorator(id);
      finishChatAnswerWithErrorResult(ctx, id, "timeout", d);
      core::telemetry::EventData data{{"session_id", ask.sessionId},
                                      {"request_id", id},
                                      {"timeout_config", std::to_string(timeoutSeconds)}};
      if (const auto* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
        data["ide_type"] = ide->idePlatform;
        data["ide_version"] = ide->ideVersion;
        data["plugin_version"] = ide->pluginVersion;
        data["ide_series"] = ide->ideSeries;
      }
      data["httpdns_enable"] = remoting::LoadHTTPDNSConfig().has_value() ? "true" : "false";
      auto copied = core::transport::CopyContext(ctx);
      core::stable::GoSafe(
          copied,
          [copied, data, id, rid = remote.request_id] {
            core::telemetry::Report("chat-zarn-timeout", id, data);
            core::stable::ReportCommonError(copied, "chat-timeout-error", id, base::Error("chat timeout"), data);
            definition::JsonMap content(data.begin(), data.end());
            support::LogBizErrorAndReport(copied, id, rid,
                                          core::errors::AsError(core::errors::New(10408, "chat timeout")), &content);
          },
          core::stable::SceneChatAsk);
      finishOnce(finishOf("{\"Chat timeout\"}", 408));
    } catch (const std::exception& e) {
      lg.Errorf("recover from crash. err: {}, stack: {}", e.what(), "");
    }
  };

  auto client = std::shared_ptr<remoting::sse::Client>(remoting::sse::NewSseChatClient(
      {}, {remoting::sse::WithPeriodTimeout(std::chrono::milliseconds(g_chatIdlePeriodMs.load()))}));
  auto res = client->SubscribeWithContext(ctx, std::chrono::seconds(timeoutSeconds), req, handler, timeoutHandler, end->close);

  std::optional<base::Error> failure;
  if (!res) {
    failure = res.error();
  } else if (!end->finished.load()) {
    // The stream ended without a finish and without a stop.
    failure = base::Error("chat stream ended without finish");
  }
  if (failure) {
    const auto unified = core::errors::ToZarnError(failure);
    const bool queued = unified && unified->Code == 10605;
    if (!queued) {
      lg.Errorf("Chat error: {}", failure->String());
      finishOnce(finishOf("{\"Chat error\"}", 500));
    }
    auto d = TakeDecorator(id);
    finishChatAnswerWithErrorResult(ctx, id, "chatError:" + failure->String(), d);
  }
  cleanupChain();
  {
    std::lock_guard lk(g_chatterStateMu);
    g_answerController.erase(id);
    g_chatAnswerBuffer.erase(id);
    if (auto it = g_answerEnds.find(id); it != g_answerEnds.end() && it->second == end) g_answerEnds.erase(it);
  }
  if (failure) return base::Fail(*failure);
  return base::Ok();
}

base::Result<definition::JsonMap> Chatter::syncAsk(const common::remoting::client::Request& req,
                                                   const definition::RemoteChatAsk& remote,
                                                   const definition::ChatAskExtraParams&) {
  log::Infof("Sync chat, request id: {}", remote.request_id);
  auto client = httpClient_ ? httpClient_ : remoting::GetClientManager()->MustGetClient("chat");
  if (!client) return base::Fail("failed to send chat request");
  auto resp = client->Do(base::Background(), req);
  if (!resp) return base::Fail("failed to send chat request");
  if (resp->status != 200) {
    log::Errorf("Failed to send chat, status code: {}", resp->status);
    return base::Fail("failed to send chat");
  }
  Json j = Json::parse(resp->body, nullptr, false);
  if (!j.is_object()) return base::Fail("failed to parse chat response");
  auto result = j.find("result");
  if (result == j.end() || !result->is_object()) return base::Fail("chat response missing result field");
  auto bodyIt = result->find("body");
  if (bodyIt == result->end() || !bodyIt->is_string()) return base::Fail("failed to parse inner chat response");
  Json inner = Json::parse(bodyIt->get<std::string>(), nullptr, false);
  if (!inner.is_object()) return base::Fail("failed to parse inner chat response");
  auto outputs = inner.find("outputs");
  if (outputs == inner.end() || !outputs->is_object()) return base::Fail("chat inner response missing outputs field");
  if (auto r = outputs->find("llm_model_result"); r != outputs->end()) {
    if (!r->is_string()) return base::Fail("failed to parse chat response result");
    Json answer = Json::parse(r->get<std::string>(), nullptr, false);
    if (!answer.is_object()) return base::Fail("failed to parse chat response result");
    return answer.get<definition::JsonMap>();
  }
  auto msg = outputs->find("message");
  std::string why = msg != outputs->end() && msg->is_string() ? msg->get<std::string>() : "unknown issue";
  return base::Fail("Chat inner response outputs: " + why);
}

// ---- stop, like, system event, follow-up tasks -------------------------------------------------------

void Chatter::ChatStop(const base::Context& stopCtx, const std::string& sessionId, const std::string& requestId,
                       const std::string& chatMode, bool isModelQueuing) {
  auto lg = log::FromContext(stopCtx);
  // The answer so far is stored and the buffer goes, so the stream ends at its next event.
  finishChatAnswer(requestId, TakeDecorator(requestId));
  if (auto end = FindAnswerEnd(requestId)) {
    end->finished.store(true);
    (void)end->close.TrySend(std::nullopt);
  }
  memory::recall::StopRequestCacheSet(requestId, true);
  CancelSnapshotOf(stopCtx, sessionId, requestId, {{"NO_RECORD", true}, {"ERROR_CODE", "user_cancel_error"}});
  std::string mode = chatMode;
  if (auto store = service::SessionServiceManager()) {
    definition::ChatRecord key;
    key.sessionId = sessionId;
    key.requestId = requestId;
    if (auto rec = store->GetChat(key)) mode = rec->mode;
  }
  core::telemetry::EventData data{{"session_id", sessionId}, {"chat_record_id", requestId}, {"chat_mode", mode}};
  core::stable::GoSafe(
      stopCtx, [data, requestId] { core::telemetry::Report("chat-ai-developer-stop", requestId, data); },
      core::stable::SceneChatAsk);
  auto stopFinish = [&](const std::string& reason, int64_t code) {
    definition::ChatFinish f;
    f.requestId = requestId;
    f.sessionId = sessionId;
    f.reason = reason;
    f.statusCode = code;
    f.Canceled = true;
    SendFinish(stopCtx, f);
  };
  if (isModelQueuing) stopFinish("model queue", 10605);
  if (IsRequestRegistered(requestId)) stopFinish("success", 200);
  if (auto st = support::CancelAgent(stopCtx, requestId); !st) {
    lg.Debugf("no agent to cancel, requestId: {}, err: {}", requestId, st.error().String());
  }
}

void Chatter::SessionStop(const base::Context& ctx, const std::string& sessionId) {
  if (auto ws = service::WorkingSpaceServiceManager()) (void)ws->CloseSession(ctx, sessionId);
}

bool Chatter::invokeSimple(const base::Context& ctx, const std::string& service, const std::string& requestId,
                           const Json& body, const char* buildFailed, const char* reqLog, const char* callFailed,
                           const char* statusFailed, const std::function<void()>& beforeSend) {
  auto lg = log::FromContext(ctx);
  auto opts = StatusHeaderOptions(ctx);
  remoting::BigModelSvcRequest svc{service, "result", false, remoting::RequestBody::Json(body), requestId, ""};
  auto req = remoting::BuildBigModelSvcRequestWithConfig(std::move(svc), nullptr, &opts);
  if (!req) {
    if (auth::IsTokenExpiredError(req.error())) BroadcastLoginExpired(ctx);
    lg.Errorf("{}", buildFailed);
    lg.Debugf("  with error message: {}", req.error().String());
    return false;
  }
  lg.Debugf("{} {}", reqLog, body.dump());
  if (beforeSend) beforeSend();
  auto client = httpClient_ ? httpClient_ : remoting::GetClientManager()->MustGetClient("chat");
  const auto sent = std::chrono::steady_clock::now();
  auto resp = client->Do(ctx, *req);
  lg.Debugf("cb returned in {}ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count());
  if (!resp) {
    lg.Errorf("{}", callFailed);
    return false;
  }
  if (resp->status == 200) return true;
  Json j = Json::parse(resp->body, nullptr, false);
  std::string traceId = j.is_object() && j.contains("RequestId") && j["RequestId"].is_string() ? j["RequestId"].get<std::string>() : "";
  lg.Error(fmt::format(fmt::runtime(statusFailed), resp->status, traceId));
  return false;
}

definition::ChatLikeResult Chatter::ChatLike(const base::Context& ctx, const std::string& requestId,
                                             const std::string& sessionId, int64_t like) {
  definition::RemoteChatLikeRequest body{requestId, sessionId, like};
  definition::ChatLikeResult r;
  r.requestId = requestId;
  r.sessionId = sessionId;
  r.isSuccess = invokeSimple(ctx, "chat_like", requestId, Json(body), "Failed to build ChatLike request", "Chat_like req",
                             "Failed to call remote chat like service.",
                             "Failed to call remote chat like service, status code: {}, trace-id: [{}]", [&] {
                               if (auto store = service::SessionServiceManager()) {
                                 definition::ChatRecord rec;
                                 rec.requestId = requestId;
                                 rec.sessionId = sessionId;
                                 store->UpdateChatLike(like, rec);
                               }
                             });
  return r;
}

definition::ChatSystemEventResult Chatter::ChatSystemEvent(const base::Context& ctx, const std::string& requestId,
                                                           const std::string& sessionId,
                                                           const std::string& systemEvent) {
  definition::RemoteChatSystemEventRequest body{requestId, sessionId, systemEvent};
  definition::ChatSystemEventResult r;
  r.requestId = requestId;
  r.sessionId = sessionId;
  r.isSuccess = invokeSimple(
      ctx, "chat_system_event", requestId, Json(body), "Failed to build ChatSystemEvent request", "Chat_system_event req",
      "Failed to call remote chat system event service.",
      "Failed to call remote chat system event service, status code: {}, trace-id: [{}]", [&] {
        if (auto store = service::SessionServiceManager()) {
          definition::ChatRecord rec;
          rec.requestId = requestId;
          rec.sessionId = sessionId;
          rec.chatTask = systemEvent;
          rec.gmtCreate = rec.gmtModified = base::UnixMillis(base::Now());
          store->CreateChat(rec);
        }
      });
  return r;
}

definition::ChatReplyListResult Chatter::ReplyRequestLocal(const std::string& requestId, const std::string& sessionId) {
  definition::ChatReplyListResult r;
  r.requestId = requestId;
  auto store = service::SessionServiceManager();
  auto records = store ? store->GetSessionRecordsForHistoryBuild(sessionId)
                       : base::Result<std::vector<definition::ChatRecord>>(base::Fail("session service is not ready"));
  if (!records) {
    log::Errorf("get display tasks error, valid records is empty. sessionId={} {}", sessionId, records.error().String());
    return r;
  }
  r.displayTasks = strategy::GetReplyTasks(sessionId, *records);
  r.isSuccess = true;
  return r;
}

// ---- registries and installation ----

bool IsRequestRegistered(const std::string& requestId) {
  std::lock_guard lk(g_chatterStateMu);
  return g_chatRequestResponseMap.count(requestId) > 0 ||
         std::find(g_recentRequestIds.begin(), g_recentRequestIds.end(), requestId) != g_recentRequestIds.end();
}

size_t LiveRequestCount() {
  std::lock_guard lk(g_chatterStateMu);
  return g_chatRequestResponseMap.size();
}

size_t LiveAnswerBufferCount() {
  std::lock_guard lk(g_chatterStateMu);
  return g_chatAnswerBuffer.size();
}

size_t LiveDecoratorCount() {
  std::lock_guard lk(g_chatterStateMu);
  return g_answerController.size();
}

namespace {

namespace standin = ::kemor::core::transport::handler::rpc::standin;

class ChatterOperations final : public standin::ChatOperations {
 public:
  explicit ChatterOperations(std::shared_ptr<Chatter> c) : c_(std::move(c)) {}
  definition::AskResult Ask(const base::Context& ctx, const definition::AskParams& ask) override { return c_->Ask(ctx, ask); }
  void ChatStop(const base::Context& stopCtx, const definition::ChatStopParam& p) override {
    c_->ChatStop(stopCtx, p.sessionId, p.requestId, p.ChatMode, p.isModelQueuing);
  }
  void SessionStop(const base::Context& ctx, const std::string& sessionId) override { c_->SessionStop(ctx, sessionId); }
  definition::ChatLikeResult ChatLike(const base::Context& ctx, const definition::ChatLikeParams& p) override {
    return c_->ChatLike(ctx, p.requestId, p.sessionId, p.like);
  }
  definition::ChatSystemEventResult ChatSystemEvent(const base::Context& ctx,
                                                    const definition::ChatSystemEventParams& p) override {
    return c_->ChatSystemEvent(ctx, p.requestId, p.sessionId, p.systemEvent);
  }
  definition::ChatReplyListResult ReplyRequestLocal(const std::string& requestId, const std::string& sessionId) override {
    return c_->ReplyRequestLocal(requestId, sessionId);
  }

 private:
  std::shared_ptr<Chatter> c_;
};

}  // namespace

std::shared_ptr<Chatter> InstallChatter(std::shared_ptr<common::remoting::client::Client> httpClient) {
  auto c = std::make_shared<Chatter>(std::move(httpClient));
  standin::SetChatOperations(std::make_shared<ChatterOperations>(c));
  return c;
}

void UninstallChatter() { standin::SetChatOperations(nullptr); }

}  // namespace kemor::chat
