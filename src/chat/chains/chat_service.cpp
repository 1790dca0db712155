#include "chat/chains/chat_service.h"

#include <map>
#include <mutex>
#include <thread>

#include "base/task_pool.h"
#include "base/timer.h"
#include "chat/agents/support/chat_context.h"
#include "chat/chains/agent_chains.h"
#include "chat/chains/chat_ask_chain.h"
#include "chat/chains/chain/log_chain.h"
#include "chat/chains/chain_errors.h"
#include "chat/chains/chat_telemetry.h"
#include "chat/chains/common/context_keys.h"
#include "chat/chains/context_provider.h"
#include "chat/util/context_transform.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/chains/stop/stop.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "core/transport/comm_server.h"
#include "extension/filter/filter.h"
#include "remoting/clients.h"
#include "remoting/request.h"
#include "common/remoting/client/client_manager.h"
#include "util/flags.h"
#include "util/url_query.h"

namespace kemor::chat::chains {

using definition::Json;
using ::kemor::util::chain::ChainPtr;
using ::kemor::util::chain::PassThroughChain;
using ::kemor::util::chain::Values;
namespace ck = common;
using ChatContextPtr = std::shared_ptr<agents::support::ChatContext>;

namespace {

std::mutex g_chatServiceMu;
std::shared_ptr<ChatService>& Instance() {
  static auto* s = new std::shared_ptr<ChatService>();
  return *s;
}
std::map<std::string, base::Chan<bool>>& StopChannels() {
  static auto* m = new std::map<std::string, base::Chan<bool>>();
  return *m;
}
QueueStatusChecker& Checker() {
  static auto* c = new QueueStatusChecker();
  return *c;
}

std::string S(std::string_view v) { return std::string(v); }

ChainPtr Pass(std::string name, std::vector<std::string> in, std::vector<std::string> out) {
  return std::make_shared<PassThroughChain>(std::move(name), std::move(in), std::move(out));
}

// The retrieval steps under one chain that tells the client when they start and end.
class ChatProcessChains : public ::kemor::util::chain::Chain {
 public:
  explicit ChatProcessChains(ChainPtr delegate) : Delegate(std::move(delegate)) {}
  base::Result<Values> Call(const base::Context& ctx, const Values& inputs) override {
    const std::string requestId = ck::GetString(inputs, ck::KeyRequestId);
    SendStep(ctx, requestId, "step_start");
    auto out = ::kemor::util::chain::Call(ctx, *Delegate, inputs);
    if (!out) {
      ::kemor::common::logging::FromContext(ctx).Warnf("ChatProcessChains called error. err: {}", out.error());
      return out;
    }
    if (ck::GetBooleanValue(inputs, ck::KeyEnableWorkspaceRag, false) ||
        ck::GetBooleanValue(inputs, ck::KeyEnableKnowledgeRag, false)) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    SendStep(ctx, requestId, "step_end");
    return out;
  }
  std::string Name() const override { return "ChatProcessChains"; }
  ChainPtr Delegate;

 private:
  static void SendStep(const base::Context& ctx, const std::string& requestId, const char* step) {
    Json p = {{"requestId", requestId}, {"step", step}, {"status", "done"}};
    (void)core::transport::SendRequestWithTimeout(ctx, "chat/process_step_callback", p.dump(), nullptr,
                                                  std::chrono::seconds(3));
  }
};

class ChainChatService : public ChatService, public std::enable_shared_from_this<ChainChatService> {
 public:
  explicit ChainChatService(ChainSets sets) : sets_(std::move(sets)) {}

  std::pair<definition::AskResult, base::Status> Ask(ChatContextPtr cc, const definition::AskParams& ask) override {
    auto [result, status] = doAsk(cc, ask);
    if (status && result.modelQueueStatus && result.modelQueueStatus->isQueued) processQueuing(cc, ask, result);
    return {result, status};
  }
  bool StopPolling(const definition::ChatStopParam& p) override { return ClosePolling(p.requestId); }
  std::pair<definition::AskResult, base::Status> Quest(std::shared_ptr<agents::support::QuestContext> qc,
                                                       std::shared_ptr<definition::AskParams> ask) override;

 private:
  std::pair<definition::AskResult, base::Status> doAsk(const ChatContextPtr& cc, const definition::AskParams& params);
  base::Result<Values> buildChainInputs(const definition::AskParams& ask,
                                        const std::vector<definition::CustomContextProviderExtra>& providers);
  // Empty status: pass on; "blocked": the turn ends; error: the turn fails.
  base::Result<std::optional<definition::AskParams>> doContentFilter(const ChatContextPtr& cc,
                                                                     const definition::AskParams& ask);
  void processQueuing(const ChatContextPtr& cc, const definition::AskParams& ask, const definition::AskResult& result);

  ChainSets sets_;
};

definition::AskResult OnlyRequestId(const std::string& id) {
  definition::AskResult r;
  r.requestId = id;
  return r;
}

std::mutex g_filterStageMu;
std::map<std::string, std::string>& FilterStages() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}
void SetFilterStage(const std::string& requestId, const std::string& stage) {
  std::lock_guard lk(g_filterStageMu);
  FilterStages()[requestId] = stage;
}
void RemoveFilterStage(const std::string& requestId) {
  std::lock_guard lk(g_filterStageMu);
  FilterStages().erase(requestId);
}
// Removes the stage when it still is `stage`; true when it did.
bool RemoveFilterStageIf(const std::string& requestId, const std::string& stage) {
  std::lock_guard lk(g_filterStageMu);
  auto it = FilterStages().find(requestId);
  if (it == FilterStages().end() || it->second != stage) return false;
  FilterStages().erase(it);
  return true;
}

base::Result<std::optional<definition::AskParams>> ChainChatService::doContentFilter(const ChatContextPtr& cc,
                                                                                     const definition::AskParams& ask) {
  if (!extension::filter::HasChatContentHandlers()) return std::optional<definition::AskParams>(ask);
  auto logger = cc->GetLogger();
  const base::Context bg = base::WithoutCancel(cc->Ctx());
  const std::string requestId = ask.requestId;
  const std::string sessionId = ask.sessionId;
  SetFilterStage(requestId, kFilterStageFiltering);
  base::AfterFunc(bg, kFilterWatch, [bg, logger, requestId, sessionId] {
    if (!RemoveFilterStageIf(requestId, kFilterStageFiltering)) return;
    logger.Debugf("Filter timeout");
    Json p = {{"requestId", requestId}, {"sessionId", sessionId}, {"statusCode", 200}};
    if (auto s = core::transport::SendRequestWithTimeout(bg, "chat/filterTimeout", p.dump(), nullptr,
                                                         std::chrono::seconds(3));
        !s) {
      logger.Infof("Filter timeout. Send chat/filterTimeout error: {}", s.error());
    }
  });
  Json notice = {{"requestId", requestId}, {"sessionId", sessionId}};
  if (auto s = core::transport::SendRequestWithTimeout(cc->Ctx(), "chat/doFiltering", notice.dump(), nullptr,
                                                       std::chrono::seconds(3));
      !s) {
    logger.Debugf("Send request chat/doFiltering error: {}", s.error());
  }
  auto filtered = extension::filter::FilterAskParams(cc->Ctx(), ask);
  if (!filtered) {
    RemoveFilterStage(requestId);
    return base::Fail(base::Wrap(filtered.error(), "error filtering raw chat input"));
  }
  if (filtered->Status == "blocked") {
    RemoveFilterStage(requestId);
    cc->GetChatHandler()->OnFinish("chat blocked by filter", 601);
    return std::optional<definition::AskParams>();
  }
  extension::filter::SetFilterStatus(requestId, filtered->Status);
  SetFilterStage(requestId, kFilterStageFiltered);
  base::AfterFunc(bg, kFilterStageKeep, [requestId] {
    try {
      RemoveFilterStage(requestId);
    } catch (...) {
      ::kemor::common::logging::Default().Errorf("Recovered in doContentFilter: {}",
                                                 core::errors::GetRecoverMessage(std::current_exception()));
    }
  });
  return std::optional<definition::AskParams>(filtered->Ask);
}

base::Result<Values> ChainChatService::buildChainInputs(
    const definition::AskParams& ask, const std::vector<definition::CustomContextProviderExtra>& providers) {
  Values v;
  v[S(ck::KeyChatAskParams)] = std::make_shared<definition::AskParams>(ask);
  v[S(ck::KeyRequestId)] = ask.requestId;
  v[S(ck::KeySessionId)] = ask.sessionId;
  std::vector<definition::ChatAskFeature> features;
  if (!ask.chatContext.is_null() && !ask.chatContext.is_object()) {
    ::kemor::common::logging::Default().Warnf("parsing chat context error {}", "chat context is not an object");
    return base::Fail("parse chat context features error");
  }
  if (ask.chatContext.is_object()) {
    auto f = ask.chatContext.find("features");
    if (f != ask.chatContext.end() && f->is_array() && !f->empty()) {
      try {
        features = f->get<std::vector<definition::ChatAskFeature>>();
      } catch (const std::exception&) {
        return base::Fail("parse chat context features error");
      }
    }
  }
  bool workspace = false, docs = false, codebase = false, teamDocs = false;
  for (const auto& f : features) {
    workspace = workspace || f.id == "WORKSPACE";
    docs = docs || f.id == "TEAM_DOCS";
  }
  for (const auto& p : providers) {
    codebase = codebase || p.Name == "codebase";
    teamDocs = teamDocs || p.Name == "teamDocs";
  }
  v[S(ck::KeyAskParamFeatures)] = features;
  v[S(ck::KeyLocaleLanguage)] = ck::GetPreferredLanguage(ask.chatContext);
  v[S(ck::KeyUserInputQuery)] = ck::GetUserInputQuery(ask.chatContext);
  v[S(ck::KeyEnableWorkspaceRag)] = workspace || codebase;
  v[S(ck::KeyEnableKnowledgeRag)] = docs || teamDocs;
  v[S(ck::KeyEnableWorkspace)] = workspace;
  v[S(ck::KeyChainTimeRecorder)] = std::make_shared<ck::TimeRecorder>();
  if (ask.chatTask.starts_with("QUEST_")) {
    definition::TaskInfo info;
    if (auto t = ask.extra.find("taskInfo"); t != ask.extra.end() && t->second.is_object()) {
      try {
        info = t->second.get<definition::TaskInfo>();
      } catch (const std::exception& e) {
        ::kemor::common::logging::Default().Errorf("read taskInfo error: {}", e.what());
      }
    }
    v[S(ck::KeyQuestTaskInfo)] = std::make_shared<definition::TaskInfo>(info);
  }
  return v;
}

std::pair<definition::AskResult, base::Status> ChainChatService::doAsk(const ChatContextPtr& cc,
                                                                        const definition::AskParams& params) {
  auto logger = cc->GetLogger();
  if (!cc->GetFileIndexer()) logger.Warnf("no fileIndexer found in context");
  definition::AskParams working = params;
  const definition::AskParams attachedAsk = working;
  const auto providers = PrepareContextProviderExtras(cc->Ctx(), working);
  if (!providers.empty()) {
    std::vector<definition::CustomContextProviderExtra> attached;
    if (auto c = attachedAsk.extra.find("context"); c != attachedAsk.extra.end() && c->second.is_array()) {
      try {
        attached = c->second.get<std::vector<definition::CustomContextProviderExtra>>();
      } catch (const std::exception&) {
        attached = providers;
      }
    }
    base::Go([attachedAsk, attached] { reportContextToVexum(attachedAsk, attached); });
  }
  working = util::TransformChatContext(cc->Ctx(), std::move(working), providers, cc->GetFileIndexer());
  auto filtered = doContentFilter(cc, working);
  if (!filtered) {
    logger.Errorf("do content filter error. {}", filtered.error());
    return {{}, base::Fail(filtered.error())};
  }
  if (!*filtered) return {{}, base::Ok()};
  const definition::AskParams& ask = **filtered;
  logger.Infof("doAsk params.SessionType: {}, ChatMode: {}", ask.sessionType, ask.mode);
  auto inputs = buildChainInputs(ask, providers);
  if (!inputs) {
    logger.Errorf("prepare ask input error. error: {}", inputs.error());
    return {{}, base::Fail(inputs.error())};
  }
  fillParseUserInputQueryWithContexts(*inputs, providers);
  (*inputs)[S(ck::KeyContextProviderExtra)] = providers;
  std::string workspacePath;
  if (auto ws = cc->GetWorkspaceInfo()) {
    if (!ws->WorkspaceFolders.empty()) workspacePath = ws->WorkspaceFolders.front().uri;
    (*inputs)[S(ck::KeyWorkSpacePath)] = workspacePath;
  }
  auto backFlow = startAgentBackFlow(cc->Ctx(), ask, workspacePath);
  ChainPtr set = sets_.Delegate;
  if (ask.sessionType == "quest") set = ask.mode == "design" ? sets_.QuestDesignDelegate : sets_.QuestDelegate;
  struct Unstop {
    std::string id;
    ~Unstop() { stop::StopRequest().Delete(id); }
  } unstop{ask.requestId};
  base::Result<Values> out = base::Fail("no chain set");
  if (set) out = ::kemor::util::chain::Call(cc->Ctx(), *set, *inputs);
  base::Go([ctx = cc->Ctx(), ask, workspacePath] { trackTriggerChat(ctx, ask, workspacePath); });
  base::Go([ask] { reportChatTokenMessage(ask); });
  doAgentBackFlow(cc, backFlow, ask, out ? &*out : nullptr, workspacePath,
                  out ? std::nullopt : std::optional<base::Error>(out.error()));
  if (!out) {
    if (!IsFinishReported(out.error())) {
      auto [u, unified] = core::errors::IsUnifiedError(out.error());
      if (unified) {
        cc->GetChatHandler()->OnFinish(u->Message, u->Code);
      } else {
        cc->GetChatHandler()->OnFinish("chat process error", 500);
      }
    }
    return {{}, base::Fail(out.error())};
  }
  if (const auto* rec = ::kemor::util::chain::Get<ck::TimeRecorderPtr>(*out, S(ck::KeyChainTimeRecorder)); rec && *rec) {
    core::telemetry::Report("chat-chain-performance", ask.requestId, (*rec)->Export());
  }
  if (const auto* r = ::kemor::util::chain::Get<definition::AskResult>(*out, S(ck::KeyChatAskResult))) {
    definition::AskResult result = *r;
    if (stop::IsUsrStop(ask.requestId)) {
      logger.Infof("chat stopped by user, clean queue status");
      result.modelQueueStatus.reset();
    } else if (const auto* q = ::kemor::util::chain::Get<definition::ModelQueueStatusResult>(*out, S(ck::KeyModelQueueStatus))) {
      result.modelQueueStatus = *q;
    }
    return {result, base::Ok()};
  }
  if (const bool* executed = ::kemor::util::chain::Get<bool>(*out, S(ck::KeyCommandExecuted)); executed && *executed) {
    logger.Debugf("command executed, skip chat result, requestId={}", ask.requestId);
    cc->GetChatHandler()->OnFinish("success", 200);
    return {OnlyRequestId(ask.requestId), base::Ok()};
  }
  if (stop::IsUsrStop(ask.requestId)) {
    logger.Debugf("chat result not found, requestId={}", ask.requestId);
    return {OnlyRequestId(ask.requestId), base::Ok()};
  }
  logger.Warnf("chat result not found, requestId={}", ask.requestId);
  return {OnlyRequestId(ask.requestId), base::Fail("chat result not found")};
}

std::pair<definition::AskResult, base::Status> ChainChatService::Quest(
    std::shared_ptr<agents::support::QuestContext> qc, std::shared_ptr<definition::AskParams> ask) {
  auto logger = qc->GetLogger();
  if (!ask) {
    logger.Errorf("prepare ask input error. error: {}", "no ask");
    return {{}, base::Fail("prepare ask input error: no ask")};
  }
  Values inputs;
  inputs[S(ck::KeyChatAskParams)] = ask;
  inputs[S(ck::KeySessionId)] = qc->GetSessionId();
  inputs[S(ck::KeyRequestId)] = qc->GetRequestId();
  std::string path;
  if (auto ws = qc->GetWorkspaceInfo(); ws && !ws->WorkspaceFolders.empty()) path = ws->WorkspaceFolders.front().uri;
  inputs[S(ck::KeyWorkSpacePath)] = path;
  inputs[S(ck::KeyContextProviderExtra)] = PrepareContextProviderExtras(qc->Ctx(), *ask);
  if (!sets_.CLIDelegate) return {{}, base::Fail("no quest chain set")};
  auto out = ::kemor::util::chain::Call(qc->Ctx(), *sets_.CLIDelegate, inputs);
  if (!out) return {{}, base::Fail(out.error())};
  return {OnlyRequestId(ask->requestId), base::Ok()};
}

void ChainChatService::processQueuing(const ChatContextPtr& cc, const definition::AskParams& ask,
                                      const definition::AskResult& result) {
  auto stopCh = RegisterPolling(ask.requestId);
  definition::ModelQueueStatusResult first = *result.modelQueueStatus;
  auto fill = [&ask](definition::ModelQueueStatusResult& s) {
    s.requestId = ask.requestId;
    s.sessionId = ask.sessionId;
    s.sessionType = ask.sessionType;
    s.mode = ask.mode;
  };
  fill(first);
  cc->GetChatHandler()->PushQueueingNotification(&first);
  auto self = shared_from_this();
  core::stable::GoSafe(
      base::WithoutCancel(cc->Ctx()),
      [self, cc, ask, first, stopCh, fill]() mutable {
        auto logger = cc->GetLogger();
        const auto interval =
            std::chrono::seconds(kemor::util::Flags().GetIntConfigValue("queue.poll.time.interval", "client", 60));
        struct Leave {
          std::string id;
          base::Chan<bool> ch;
          // Drops this polling's stop channel; a later registration of the same id is left alone.
          void Now() {
            std::lock_guard lk(g_chatServiceMu);
            auto it = StopChannels().find(id);
            if (it != StopChannels().end() && it->second == ch) StopChannels().erase(it);
          }
          ~Leave() { Now(); }
        } leave{ask.requestId, stopCh};
        const base::Context clientCtx = cc->Ctx();
        for (;;) {
          auto got = stopCh.RecvFor(interval);
          if (got || !got.error().Is(base::ErrTimeout)) return;  // stopped
          const auto client = core::transport::GetClient(clientCtx);
          if (clientCtx.Done() || (client && client->IsClosed())) {
            leave.Now();
            logger.Infof("stop model queue polling: client is gone, requestId={}", ask.requestId);
            return;
          }
          QueueStatusChecker check;
          {
            std::lock_guard lk(g_chatServiceMu);
            check = Checker();
          }
          auto status = check ? check(clientCtx, ask.requestId, first.modelKey, first.queueType)
                              : checkModelQueueStatus(clientCtx, ask.requestId, first.modelKey, first.queueType);
          if (!status) {
            logger.Errorf("Failed to check queue status: {}", status.error());
            continue;
          }
          logger.Infof("check model queue status: isQueued = {}", status->isQueued);
          if (!status->isQueued && status->serviceAvailable) {
            definition::AskParams again = ask;
            again.passkey = status->passkey;
            again.modelQueueType = status->queueType;
            cc->AddValue(kCtxKeyQueueModelKey, status->modelKey);
            definition::ChatStart start;
            start.requestId = ask.requestId;
            start.sessionId = ask.sessionId;
            start.sessionType = ask.sessionType;
            cc->GetChatHandler()->PushQueueRecoverNotification(&start);
            (void)self->doAsk(cc, again);
            logger.Infof("model queue passed");
            return;
          }
          fill(*status);
          cc->GetChatHandler()->PushQueueingNotification(&*status);
        }
      },
      core::stable::SceneChatAsk);
}

std::vector<ChainPtr> Wrapped(std::vector<ChainPtr> chains) {
  for (auto& c : chains) c = chain::NewWrapperChain(std::move(c));
  return chains;
}

}  // namespace

base::Result<ChainPtr> NewChainSet(std::vector<ChainPtr> chains, bool wrap, const std::string& name) {
  if (wrap) chains = Wrapped(std::move(chains));
  auto s = ::kemor::util::chain::SequentialChain::New(std::move(chains), {S(ck::KeyChatAskParams)}, {}, name);
  if (!s) return base::Fail(s.error());
  return ChainPtr(*s);
}

base::Result<ChainSets> BuildChainSets() {
  const std::string ask = S(ck::KeyChatAskParams);
  auto retrieval = ::kemor::util::chain::SequentialChain::New(
      Wrapped({Pass("WorkspaceRagRequirementAnalysisChain", {ask}, {S(ck::KeyRequirementAnalysisResult)}),
               Pass("WorkspaceRetrievalChain", {ask}, {S(ck::KeyWorkspaceRetrieveResult)}),
               Pass("KnowledgeRagRequirementAnalysisChain", {ask}, {S(ck::KeyRefinedHistoryQuery)}),
               Pass("KnowledgeRagChain", {ask}, {S(ck::KeyKnowledgeRagDocs)}),
               std::make_shared<CommonAgentIntentDetectChain>()}),
      {ask}, {}, "ChatProcessChains");
  if (!retrieval) {
    ::kemor::common::logging::Default().Errorf("init chat process chain error. reason: {}", retrieval.error());
    return base::Fail(retrieval.error());
  }
  auto memoryRecall = Pass("RetrieveLongTermMemoryChain", {ask}, {S(ck::KeyLongTermMemories), S(ck::KeyLongTermMemoryPrompt)});
  auto rules = Pass("ProjectRuleProcessChain", {}, {S(ck::KeyProjectRuleContext)});
  auto wikiEval = Pass("WikiEvalChain", {ask}, {});
  auto memoryEval = Pass("MemoryEvalChain", {ask}, {});
  auto satisfaction = Pass("SatisfactionEvalChain", {ask}, {});
  auto extractMemory = Pass("ExtractLongTermMemoryChain", {ask}, {S(ck::KeyNewLongTermMemories)});
  ChainSets sets;
  auto chat = NewChainSet({Pass("MemoryIntentRecognitionChain", {ask}, {S(ck::KeyMemoryIntentResult)}), memoryRecall,
                           std::make_shared<ChatProcessChains>(*retrieval), rules,
                           Pass("SlashCommandProcessChain", {}, {S(ck::KeyCommandExecuted)}),
                           std::make_shared<ChatAskChain>(), std::make_shared<CommonDevAgentChain>(), wikiEval, memoryEval,
                           satisfaction, Pass("ExtractChatExperienceChain", {ask}, {}), extractMemory},
                          true, "ChatChains");
  auto quest = NewChainSet({memoryRecall, rules, Pass("QuestChain", {ask}, {}), wikiEval, memoryEval, satisfaction, extractMemory},
                           false, "QuestChains");
  auto design = NewChainSet({memoryRecall, rules, Pass("QuestChain", {ask}, {}), wikiEval, memoryEval, satisfaction}, false,
                            "QuestDesignChains");
  auto cli = NewChainSet({rules, Pass("CLIQuestChain", {ask}, {}), Pass("GitChain", {}, {}), wikiEval, satisfaction}, false,
                         "CLIQuestChains");
  for (const auto* s : {&chat, &quest, &design, &cli}) {
    if (!*s) {
      ::kemor::common::logging::Default().Errorf("init chat service error. reason: {}", s->error());
      return base::Fail(s->error());
    }
  }
  sets.Delegate = *chat;
  sets.QuestDelegate = *quest;
  sets.QuestDesignDelegate = *design;
  sets.CLIDelegate = *cli;
  return sets;
}

std::shared_ptr<ChatService> NewChatService(ChainSets sets) { return std::make_shared<ChainChatService>(std::move(sets)); }

std::shared_ptr<ChatService> InitializeChatService() {
  static std::once_flag rateOnce;
  std::call_once(rateOnce, [] { util::RegisterRateSampling(core::experiment::ConfigService()); });
  auto sets = BuildChainSets();
  if (!sets) return nullptr;
  return NewChatService(std::move(*sets));
}

std::shared_ptr<ChatService> GetChatService() {
  {
    std::lock_guard lk(g_chatServiceMu);
    if (Instance()) return Instance();
  }
  auto s = InitializeChatService();
  std::lock_guard lk(g_chatServiceMu);
  if (!Instance()) Instance() = std::move(s);
  return Instance();
}

void SetChatService(std::shared_ptr<ChatService> s) {
  std::lock_guard lk(g_chatServiceMu);
  Instance() = std::move(s);
}

std::string GetFilterStage(const std::string& requestId) {
  std::lock_guard lk(g_filterStageMu);
  auto it = FilterStages().find(requestId);
  return it == FilterStages().end() ? "" : it->second;
}

base::Chan<bool> RegisterPolling(const std::string& requestId) {
  base::Chan<bool> ch(0);
  std::lock_guard lk(g_chatServiceMu);
  StopChannels().insert_or_assign(requestId, ch);
  return ch;
}

bool ClosePolling(const std::string& requestId) {
  std::optional<base::Chan<bool>> ch;
  {
    std::lock_guard lk(g_chatServiceMu);
    auto it = StopChannels().find(requestId);
    if (it == StopChannels().end()) return false;
    ch = it->second;
    StopChannels().erase(it);
  }
  ch->Close();
  return true;
}

void SetQueueStatusChecker(QueueStatusChecker c) {
  std::lock_guard lk(g_chatServiceMu);
  Checker() = std::move(c);
}

base::Result<definition::ModelQueueStatusResult> checkModelQueueStatus(const base::Context& ctx,
                                                                       const std::string& requestSetId,
                                                                       const std::string& modelKey,
                                                                       const std::string& queueType) {
  auto logger = ::kemor::common::logging::FromContext(ctx);
  const std::string path = "/api/v2/service/ask/queue/status?requestSetId=" + kemor::util::QueryEscape(requestSetId) +
                           "&modelKey=" + kemor::util::QueryEscape(modelKey) +
                           "&queueType=" + kemor::util::QueryEscape(queueType);
  auto req = remoting::BuildBigModelSignRequest("GET", path);
  if (!req) {
    logger.Infof("Failed to build queue status request: {}", req.error());
    return base::Fail(req.error());
  }
  std::shared_ptr<::kemor::common::remoting::client::Client> client;
  try {
    client = remoting::GetClientManager()->MustGetClient("default");
  } catch (const std::exception& e) {
    return base::Failf("no default client: {}", e.what());
  }
  auto resp = client->Do(ctx, *req);
  if (!resp) {
    logger.Infof("Failed to check queue status: {}", resp.error());
    return base::Fail(resp.error());
  }
  if (resp->status != 200) {
    logger.Infof("Query model status failed. satatus code: {}. response body: {}", resp->status, resp->body);
  }
  definition::ModelQueueStatusResult status;
  Json j = Json::parse(resp->body, nullptr, false);
  if (j.is_object()) {
    try {
      status = j.get<definition::ModelQueueStatusResult>();
    } catch (const std::exception&) {
      status.isQueued = true;
    }
  } else {
    status.isQueued = true;
  }
  return status;
}

}  // namespace kemor::chat::chains
