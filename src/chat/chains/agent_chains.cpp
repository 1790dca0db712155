#include "chat/chains/agent_chains.h"

#include "chat/agents/subagent/task/registry.h"

#include <cstdlib>

#include "agent-manager/executor/executor.h"
#include "auth/user_info.h"
#include "base/clock.h"
#include "chat/agents/support/agent_host.h"
#include "chat/agents/support/chat_context.h"
#include "chat/chains/chain_errors.h"
#include "chat/chains/common/context_keys.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/chains/stop/stop.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/agents/support/index_sync.h"
#include "agent-graph/definition/message.h"
#include "tree/merkle_tree.h"
#include "chat/util/chat_records.h"
#include "chat/util/model_config.h"
#include "chat/agents/coder/agent_context.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/graph.h"
#include "chat/agents/coder/reports.h"
#include "chat/experts/messaging/inbox.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "util/process_values.h"
#include "util/url_query.h"
#include "util/uuid.h"

namespace kemor::chat::chains {

using definition::Json;
using ::kemor::util::chain::Values;
namespace ck = common;

namespace {

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool IsRetryQuestion(const std::string& q) { return q == "Retry" || q == "重新生成"; }

std::shared_ptr<definition::AskParams> AskOf(const Values& v) {
  if (const auto* a = ::kemor::util::chain::Get<std::shared_ptr<definition::AskParams>>(v, std::string(ck::KeyChatAskParams))) {
    return *a;
  }
  return nullptr;
}

void Store(Values& v, std::string_view key, std::any value) { v[std::string(key)] = std::move(value); }

// The values the agent's context builder added, onto the chat context the agent runs with.
void CarryAgentContext(agents::support::ChatContext& cc, const base::Context& agentCtx) {
  if (const auto* v = agentCtx.Value(agents::coder::common::CtxKeyCoderAgentContext)) {
    cc.AddValue(agents::coder::common::CtxKeyCoderAgentContext, *v);
  }
  if (const auto* v = agentCtx.Value(ck::CtxKeyTerminalSandboxSwitch)) cc.AddValue(ck::CtxKeyTerminalSandboxSwitch, *v);
  if (const auto* v = agentCtx.Value(experts::messaging::CtxKeyExpertsInboxManager)) {
    cc.AddValue(experts::messaging::CtxKeyExpertsInboxManager, *v);
  }
}

ck::CommonAgentIntentDetectionResult AgentTurn() { return {"common_dev_agent", "common_agent"}; }
ck::CommonAgentIntentDetectionResult ChatTurn() { return {"common", "common"}; }

base::Result<Values> detectFromHistory(const definition::AskParams& ask, Values values) {
  auto last = util::GetLastChatRecord(ask);
  if (!last) {
    ::kemor::common::logging::Default().Warnf("get history error. sessionId: {}, err: {}", ask.sessionId, last.error());
    const bool retry = ask.chatTask == "RETRY_TASK" || IsRetryQuestion(Trim(ask.questionText));
    if (retry && ask.mode == "agent") {
      Store(values, ck::KeyCommonAssistantIntentDetectResult, AgentTurn());
      return values;
    }
    return base::Fail(core::errors::AsError(
        core::errors::New(409, "get history error, empty history for retry task. sessionId: " + ask.sessionId)));
  }
  if (last->intentionType == "common_agent") {
    Store(values, ck::KeyCommonAssistantIntentDetectResult, AgentTurn());
  } else {
    Store(values, ck::KeyCommonAssistantIntentDetectResult, ck::CommonAgentIntentDetectionResult{"common", last->intentionType});
  }
  return values;
}

// The user's message of a turn stopped before its run.
void AddUserMessage(const definition::AskParams& ask) {
  auto messages = storage::database::ChatMessageTemplate();
  if (!messages) return;
  definition::ChatMessage m;
  m.id = kemor::util::NewUUID();
  m.requestId = ask.requestId;
  m.sessionId = ask.sessionId;
  m.role = "user";
  m.content = Json{{"role", "user"}, {"content", ask.questionText}}.dump();
  m.gmtCreate = base::UnixMillis(base::Now());
  if (auto s = messages->InsertChatMessage(false, m); !s) {
    ::kemor::common::logging::Default().Errorf("add message history error, requestId={}, err={}", ask.requestId, s.error());
  }
}

bool EvaluationRun() {
  const char* mode = std::getenv("TAVISH_CLIENT_EVALUATION_MODE");
  return ::kemor::util::process::DebugMode && mode && std::string_view(mode) == "true";
}

}  // namespace

std::string getCurrentWorkspace(const base::Context& ctx) {
  const auto* ws = ctx.Value(definition::kContextKeyWorkspace);
  if (ws == nullptr || ws->WorkspaceFolders.empty()) return "";
  return ws->WorkspaceFolders.front().GetRootPath();
}

Json GetWorkspaceMeta(const base::Context& ctx) {
  // The main languages come from the file index's language statistics, which it does not hold yet.
  Json meta = {{"file_count", 0}, {"languages", Json::array()}};
  if (const std::string root = getCurrentWorkspace(ctx); !root.empty()) {
    meta["file_count"] = tree::NewWorkspaceMerkleTree(root)->GetLeafNodeCount(true);
  }
  return meta;
}

base::Status cleanChatMessage(const base::Context& ctx, const std::string& sessionId, const std::string& requestId) {
  if (requestId.empty()) return base::Ok();
  auto n = util::CleanChatMessages(ctx, sessionId, requestId);
  auto logger = ::kemor::common::logging::FromContext(ctx);
  if (!n) {
    logger.Errorf("clean chat message error: {}, sessionId={}, requestId={}, cleanCount={}", n.error(), sessionId,
                  requestId, 0);
    return base::Fail(n.error());
  }
  logger.Debugf("clean chat message success, sessionId={}, requestId={}, cleanCount={}", sessionId, requestId, *n);
  return base::Ok();
}

base::Status retryChat(const base::Context& ctx, definition::AskParams& ask, const std::string& requestId) {
  auto logger = ::kemor::common::logging::FromContext(ctx);
  auto store = service::SessionServiceManager();
  auto fallback = [&]() -> base::Status {
    ask.chatTask = "FREE_INPUT";
    agents::coder::CreateSessionAndRecord(ctx, ask);
    return base::Ok();
  };
  std::vector<definition::ChatRecord> records;
  if (store) {
    if (auto r = store->GetSessionRecords(ask.sessionId)) records = std::move(*r);
  }
  if (records.empty()) {
    logger.Warnf("retry task without history records. sessionId={}", ask.sessionId);
    return fallback();
  }
  definition::ChatRecord last = records.back();
  if (last.question != ck::GetUserInputQueryWithoutCode(ask.chatContext)) return fallback();
  auto messages = store->GetChatMessageByRequest(last.requestId);
  if (!messages) {
    logger.Warnf("Error getting chat messages from database: {}", messages.error());
    return fallback();
  }
  const definition::ChatMessage* user = nullptr;
  for (const auto& m : *messages) {
    if (m.role == "user") {
      user = &m;
      break;
    }
  }
  if (!user) {
    logger.Errorf("[common_dev_agent] reset user message failed, requestId={}", last.requestId);
    return base::Fail(core::errors::AsError(core::errors::New(40400, "retry task without history  user message")));
  }
  if (auto m = agent_graph::definition::UnmarshalMessage(user->content); !m) {
    logger.Warnf("Error unmarshalling message from JSON: {}", m.error());
    return base::Fail(core::errors::AsError(core::errors::New(40400, "retry task without history messages")));
  }
  ask.questionText = last.question;
  ask.chatTask = last.chatTask;
  auto session = store->GetChatSession(ask.sessionId);
  if (!session) {
    logger.Warnf("[common_dev_agent] get session error, sessionId={}", ask.sessionId);
    return base::Fail(session.error());
  }
  std::vector<definition::ChatRecord> before(records.begin(), records.end() - 1);
  util::SwitchSnapshotForAIDeveloperRetry(ctx, ask.sessionId, before, "agent");
  store->CleanChatMessage(ask.sessionId, last.requestId);
  last.requestId = requestId;
  last.answer.clear();
  agents::coder::SaveRetryChatRecordAndSession(ctx, last, *session);
  return base::Ok();
}

namespace {

}  // namespace

bool IsAgentTurn(const std::string& mode, const std::string& chatTask, const std::string& taskDefinitionType) {
  if (mode == "chat") return true;
  if (taskDefinitionType == "custom") return false;
  if (mode == "edit") {
    static const char* const kPlain[] = {"EXPLAIN_CODE", "GENERATE_TESTCASE", "OPTIMIZE_CODE", "CODE_GENERATE_COMMENT",
                                         "CODE_PROBLEM_SOLVE"};
    for (const char* t : kPlain) {
      if (chatTask == t) return false;
    }
    return true;
  }
  return chatTask != "EXPLAIN_CODE";
}

std::map<std::string, std::string> parseModelParamsFunc(const std::string& params) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= params.size()) {
    size_t amp = params.find('&', pos);
    if (amp == std::string::npos) amp = params.size();
    std::string pair = params.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) {
      if (amp == params.size()) break;
      continue;
    }
    const size_t eq = pair.find('=');
    std::string key, value;
    if (!kemor::util::QueryUnescape(pair.substr(0, eq), key) ||
        (eq != std::string::npos && !kemor::util::QueryUnescape(pair.substr(eq + 1), value))) {
      ::kemor::common::logging::Default().Warnf("Failed to parse model params: {}, error: {}", params, "invalid escape");
      return {};
    }
    out.try_emplace(key, value);
    if (amp == params.size()) break;
  }
  return out;
}

base::Result<Values> CommonAgentIntentDetectChain::Call(const base::Context& ctx, const Values& inputs) {
  auto logger = ::kemor::common::logging::FromContext(ctx);
  logger.Debugf("CommonAgentIntentDetectChain called. ");
  auto ask = AskOf(inputs);
  Values values = inputs;
  if (!ask || ask->sessionType != "assistant") {
    logger.Debugf("not assistant, ignore common agent intent detect.");
    return values;
  }
  const std::string q = Trim(ask->questionText);
  if (ask->chatTask == "RETRY_TASK" || ask->chatTask == "CONTINUE_TASK" || IsRetryQuestion(q)) {
    return detectFromHistory(*ask, std::move(values));
  }
  Store(values, ck::KeyCommonAssistantIntentDetectResult,
        IsAgentTurn(ask->mode, ask->chatTask, ask->taskDefinitionType) ? AgentTurn() : ChatTurn());
  return values;
}

std::vector<std::string> CommonDevAgentChain::GetInputKeys() const { return {std::string(ck::KeyChatAskParams)}; }

base::Result<Values> CommonDevAgentChain::Call(const base::Context& ctx, const Values& inputs) {
  if (const bool* executed = ::kemor::util::chain::Get<bool>(inputs, std::string(ck::KeyCommandExecuted)); executed && *executed) {
    return inputs;
  }
  Values values = inputs;
  auto logger = ::kemor::common::logging::FromContext(ctx);
  auto cc = agents::support::GetChatContext(ctx);
  auto ask = AskOf(values);
  if (!cc || !ask) return base::Fail("no chat context for the agent chain");
  logger.Debugf("Coder chain request,rawInputParams : {}", ask->requestId);
  // The session's custom sub-agent kinds live for this call only, however it ends.
  struct CustomAgentsCleanup {
    std::shared_ptr<definition::AskParams> ask;
    ~CustomAgentsCleanup() { agents::subagent::task::CleanupSessionRegistry(ask->sessionId); }
  } customAgentsCleanup{ask};

  if (EvaluationRun()) {
    const char* env = std::getenv("EVALUATION_MODEL");
    const std::string model = env ? env : "";
    logger.Debugf("[EvaluationMode] model={}, ok={}", model, !model.empty());
    if (!model.empty()) {
      const size_t hash = model.find('#');
      ask->extra["modelConfig"] = Json{{"key", model.substr(0, hash)}};
      if (hash != std::string::npos && hash + 1 < model.size()) {
        for (const auto& [k, v] : parseModelParamsFunc(model.substr(hash + 1))) ask->parameters[k] = v;
      }
    }
  }

  const auto* intent =
      ::kemor::util::chain::Get<ck::CommonAgentIntentDetectionResult>(values, std::string(ck::KeyCommonAssistantIntentDetectResult));
  const bool works = ask->sessionType == "experts_add_user_message" ||
                     (ask->sessionType == "assistant" && intent && intent->agent_name == "common_dev_agent");
  if (!works) {
    logger.Debugf("session type is {}, skip common dev chain", ask->sessionType);
    return values;
  }
  logger.Debugf("[common_dev_agent] start common_dev_agent, sessionId={}, requestId={}", ask->sessionId, ask->requestId);
  auto agent = agents::support::MakeAgent(ask->requestId, kCommonDevAgentBuilder);
  if (!agent) {
    logger.Errorf("[common_dev_agent] create agent error, requestId={}, error={}", ask->requestId, agent.error());
    return base::Fail(agent.error());
  }

  const auto deleteFrom = ask->extra.find("deleteFromRequestId");
  if (deleteFrom == ask->extra.end()) {
    // The session's current snapshot moves to its newest chat record.
    auto [current, ok] = service::GetCurrentSnapshot(ask->sessionId);
    if (auto manager = service::WorkingSpaceServiceManager(); ok && !current.id.empty() && manager) {
      definition::SnapshotOperateParams op;
      op.id = current.id;
      op.opType = std::string(service::OpUpdateChatRecord);
      (void)manager->OperateSnapshot(ctx, op);
    }
  }
  util::ClearInvalidSnapshot(ctx, ask->sessionId, "agent");
  if (auto s = util::CleanOrphanChatMessages(ctx, ask->sessionId); !s) {
    logger.Errorf("[common_dev_agent] clean residual chat message error, sessionId={}, error={}", ask->sessionId, s.error());
  }
  if (deleteFrom != ask->extra.end()) {
    std::string from;
    if (deleteFrom->second.is_string()) {
      from = deleteFrom->second.get<std::string>();
    } else {
      logger.Errorf("[common_dev_agent] deleteFromRequestId is not string, requestId={}", ask->requestId);
    }
    if (auto s = cleanChatMessage(ctx, ask->sessionId, from); !s) {
      logger.Warnf("[common_dev_agent] clean chat message error, sessionId={}, requestId={}, error={}", ask->sessionId,
                   from, s.error());
    }
  }
  if (ask->chatTask == "RETRY_TASK" || IsRetryQuestion(Trim(ask->questionText))) {
    if (auto s = retryChat(ctx, *ask, ask->requestId); !s) return base::Fail(s.error());
  } else {
    if (auto ws = cc->GetWorkspaceInfo()) {
      agents::support::TriggerStartServerIndexIncrementalSync(ctx, ws->WorkspaceFolders, ask->sessionId);
    }
    agents::coder::CreateSessionAndRecord(ctx, *ask);
  }

  if (const auto* text = ::kemor::util::chain::Get<std::string>(values, std::string(ck::KeySlashCommandProcessText))) {
    ask->questionText = *text;
    if (ask->chatContext.is_object()) ask->chatContext["text"] = *text;
  }
  ask->workspaceMeta = GetWorkspaceMeta(cc->Ctx());
  const std::string language = ck::GetPreferredLanguage(ask->chatContext);
  cc->AddValue(ck::CtxKeyPreferredLanguage, language);
  if (auto it = values.find(std::string(ck::KeySlashCommand)); it != values.end()) {
    if (const auto* j = std::any_cast<Json>(&it->second)) ask->extra[std::string(ck::KeySlashCommand)] = *j;
  }
  auto agentCtx = agents::coder::InitAgentContext(cc->Ctx(), "", ask->sessionId, ask->requestId, ask->mode,
                                                  ask->shellType, ask.get());
  if (!agentCtx) {
    logger.Errorf("[common_dev_agent] init context error: {}", agentCtx.error());
    return base::Fail(agentCtx.error());
  }
  CarryAgentContext(*cc, *agentCtx);
  cc->AddValue(ck::CtxKeyRequestId, ask->requestId);
  cc->AddValue(ck::CtxKeyRequestSetId, ask->requestId);
  cc->AddValue(ck::CtxKeySessionId, ask->sessionId);
  cc->AddValue(ck::CtxKeyChatAskParams, *ask);
  definition::BusinessInfo business;
  business.type = ask->mode == "chat" ? "ask" : ask->mode == "experts" ? "experts" : "agent";
  business.id = kemor::util::NewUUID();
  business.begin_at = base::UnixMillis(base::Now());
  business.stage = "start";
  cc->AddValue(ck::CtxKeyBusinessContext, business);

  if (stop::IsUsrStop(ask->requestId)) {
    AddUserMessage(*ask);
    cc->GetChatHandler()->OnFinish("success", 200);
    return values;
  }

  const auto start = base::Now();
  base::Status run = base::Ok();
  try {
    run = (*agent)->RunSync(cc->Ctx(), values);
  } catch (...) {
    const std::string crash = core::errors::GetRecoverMessage(std::current_exception());
    logger.Errorf("[common_dev_agent] {}", fmt::format("Fatal error in agent.RunSync: {}\n{}", crash, core::stable::CaptureStack()));
    run = base::Failf("fatal error: {}", crash);
  }
  definition::AskResult result;
  result.requestId = ask->requestId;
  result.isSuccess = run.has_value();
  if (!run) {
    logger.Errorf("[common_dev_agent] run sync error: {}", run.error());
    auto [u, unified] = core::errors::IsUnifiedError(run.error());
    if (unified && u->Code == 10605) {
      Json status = Json::parse(u->Message, nullptr, false);
      try {
        result.modelQueueStatus = status.get<definition::ModelQueueStatusResult>();
      } catch (const std::exception& e) {
        logger.Infof("Failed to unmarshal queue result: {}", e.what());
        return base::Fail(run.error());
      }
    } else {
      agents::coder::ReportError(cc->Ctx(), ask->sessionId, ask->requestId, 500, run.error(), true);
      cc->GetChatHandler()->OnFinish(run.error().String(), 500);
      return base::Fail(MarkFinishReported(run.error()));
    }
  }
  Store(values, ck::KeyChatAskResult, result);
  if (auto user = auth::GetCachedUserInfo(); user && !ask->modelQueueType.empty()) {
    definition::AskFinishParam p;
    const std::string* queueModel = cc->Ctx().Value(kCtxKeyQueueModelKey);
    p.model_key = queueModel ? *queueModel : ask->modelQueueType;
    p.queue_type = ask->modelQueueType;
    p.user_id = user->Uid;
    p.request_set_id = ask->requestId;
    p.time_consumed = std::chrono::duration_cast<std::chrono::seconds>(base::Now() - start).count();
    core::stable::GoSafe(base::WithoutCancel(cc->Ctx()), [p, ctx = cc->Ctx()] { util::SendAskFinish(ctx, p); },
                         core::stable::SceneAgentChat);
  }
  logger.Debugf("[common_dev_agent] finish common_dev_agent, sessionId={}, requestId={}", ask->sessionId, ask->requestId);
  return values;
}

}  // namespace kemor::chat::chains
