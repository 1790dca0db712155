#include "core/api/agent/context/context.h"

#include <mutex>

#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/default_chat_handler.h"
#include "chat/agents/support/response_handler.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/agents/support/tool_status.h"
#include "chat/chains/common/context_keys.h"
#include "config/user_config.h"
#include "core/transport/comm_server.h"
#include "longruntask/standin_deps.h"

namespace kemor::core::api::agent::context {

namespace chains = ::kemor::chat::chains;
using definition::Json;

const base::ContextKey<int64_t> kContextKeyEntryTimestamp{"context_key_entry_timestamp"};

namespace {

class chatContext : public support::ChatContext, public std::enable_shared_from_this<chatContext> {
 public:
  chatContext(common::logging::Logger logger, const definition::AskParams& ask, std::string traceId)
      : logger_(std::move(logger)),
        sessionType_(ask.sessionType),
        mode_(ask.mode),
        sessionId_(ask.sessionId),
        requestId_(ask.requestId),
        traceId_(std::move(traceId)) {}

  void SetOrigin(base::Context origin) {
    std::lock_guard lk(mu_);
    originCtx_ = std::move(origin);
  }

  // The outer chain is made on demand so that the chain never owns this object's own chain.
  base::Context Ctx() const override {
    std::shared_ptr<support::ChatContext> self = std::const_pointer_cast<chatContext>(shared_from_this());
    std::lock_guard lk(mu_);
    return base::WithValue(originCtx_, support::kContextKeyChatContext, std::move(self));
  }

  void AddValueAny(const void* key, std::any value) override {
    std::lock_guard lk(mu_);
    originCtx_ = base::WithValueAny(originCtx_, key, std::move(value));
  }

  base::Result<std::shared_ptr<support::ChatContext>> CloneForSubAgent(const base::Context&, const std::string&,
                                                                       const std::string&, const std::string&,
                                                                       const std::string&, const std::string&) override {
    return base::Fail("chatContext does not support creating sub-agents");
  }

  std::shared_ptr<support::ChatHandler> GetChatHandler() const override {
    return std::make_shared<support::DefaultChatHandler>(Ctx(), sessionType_, mode_, requestId_, sessionId_);
  }

  std::shared_ptr<support::ProjectFileIndex> GetFileIndexer() const override {
    const auto* v = Ctx().Value(rpc::kFileIndexerKey);
    return v ? *v : nullptr;
  }

  common::logging::Logger GetLogger() const override { return logger_; }

  std::string GetPreferredLanguage() const override {
    const auto* v = Ctx().Value(chains::common::CtxKeyPreferredLanguage);
    return v ? *v : std::string();
  }

  std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const override {
    const auto* v = Ctx().Value(kContextKeyQuestTaskSessionInfo);
    if (!v) return std::nullopt;
    return *v;
  }

  std::string GetSessionVersion() const override { return "2"; }

  std::shared_ptr<support::ToolCallbackHandler> GetToolCallbackHandler() const override {
    return std::make_shared<support::DefaultToolCallbackHandler>(sessionId_, requestId_, Ctx());
  }

  support::ToolParamExtraSupplier GetToolParamExtraSupplier() const override {
    return support::DefaultAgentToolParamSupplier;
  }

  std::optional<definition::JsonMap> GetUserPromptExtra() const override { return std::nullopt; }

  std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const override {
    const auto* v = Ctx().Value(definition::kContextKeyWorkspace);
    if (!v) return std::nullopt;
    return *v;
  }

  std::shared_ptr<support::LlmStreamer> NewLlmStreamer(const definition::AskParams& ask,
                                                              const ::kemor::chat::agents::coder::common::CoderAgentState& state,
                                                              base::CancelFunc cancel) const override {
    auto h = std::make_shared<support::LLMResponseHandler>();
    h->SessionId = ask.sessionId;
    h->RequestId = ask.requestId;
    h->SessionType = ask.sessionType;
    h->ToolCallCount = state.ToolCallCount;
    h->CtxForClient = state.CtxForClient;
    h->CancelFunc = std::move(cancel);
    h->Mode = "";
    return h;
  }

 private:
  mutable std::mutex mu_;
  base::Context originCtx_;
  common::logging::Logger logger_;
  std::string sessionType_;
  std::string mode_;
  std::string sessionId_;
  std::string requestId_;
  std::string traceId_;
};

class stopContext : public support::ChatStopContext, public std::enable_shared_from_this<stopContext> {
 public:
  stopContext(common::logging::Logger logger, base::Context chain, const definition::ChatStopParam& p,
              std::string traceId)
      : chain_(std::move(chain)),
        logger_(std::move(logger)),
        sessionId_(p.sessionId),
        requestId_(p.requestId),
        traceId_(std::move(traceId)) {}

  base::Context Ctx() const override {
    std::shared_ptr<support::ChatStopContext> self = std::const_pointer_cast<stopContext>(shared_from_this());
    return base::WithValue(chain_, support::kContextKeyStopContext, std::move(self));
  }
  std::shared_ptr<support::ChatHandler> GetChatHandler() const override {
    return std::make_shared<support::DefaultChatHandler>(Ctx(), "", "", requestId_, sessionId_);
  }
  common::logging::Logger GetLogger() const override { return logger_; }

 private:
  base::Context chain_;
  common::logging::Logger logger_;
  std::string sessionId_;
  std::string requestId_;
  std::string traceId_;
};

void storeSessionAndClientForChatAsk(const base::Context& chain, const definition::AskParams& ask,
                                     const definition::TaskInfo& task, const common::logging::Logger& logger) {
  if (task.TaskId.empty() || ask.sessionId.empty()) {
    logger.Warnf("taskId or sessionId is empty, do not save session client. taskId:{}, SessionId:{}", task.TaskId,
                 ask.sessionId);
    return;
  }
  auto& cache = longruntask::ChatSessionClientCache();
  cache.Remove(ask.sessionId);
  cache.Add(ask.sessionId, core::transport::GetClient(chain));
}

}  // namespace

std::optional<definition::TaskInfo> parseQuestTaskInfo(const definition::AskParams& ask,
                                                       const common::logging::Logger& logger) {
  if (ask.mode != "design" && ask.mode != "long_running" && ask.mode != "long_running_sub" && ask.mode != "plan") {
    return std::nullopt;
  }
  auto it = ask.extra.find("taskInfo");
  if (it == ask.extra.end() || !it->second.is_object()) return std::nullopt;
  try {
    return Json::parse(it->second.dump()).get<definition::TaskInfo>();
  } catch (const std::exception& e) {
    logger.Error(e.what());
    return std::nullopt;
  }
}

base::Context NewBaseChatContext(rpc::HandlerContext& hc, const definition::AskParams& ask) {
  base::Context c = core::transport::CopyContext(hc.Ctx());
  c = base::WithValue(c, chains::common::CtxKeyChatAskParams, ask);
  c = base::WithValue(c, kContextKeyEntryTimestamp, base::UnixMillis(base::Now()));
  c = base::WithValue(c, rpc::kProcessorKey, hc.Selector ? hc.Selector->GetDefaultProcessor() : nullptr);
  c = base::WithValue(c, definition::kContextKeyWorkspace, hc.Workspace);
  if (hc.Projects && hc.Client) {
    if (auto [cfg, ok] = hc.Projects->GetConfig(hc.Client); ok) {
      c = base::WithValue(c, rpc::kContextKeyProjectConfiguration, cfg);
    }
  }
  if (hc.FileIndexer) c = base::WithValue(c, rpc::kFileIndexerKey, hc.FileIndexer);
  if (hc.IdeConfig) c = base::WithValue(c, rpc::kContextKeyIdeConfig, *hc.IdeConfig);
  std::string preferred;
  if (auto store = ::kemor::config::UserConfig()) preferred = store->GetConfig().PreferredLanguage;
  c = base::WithValue(c, chains::common::CtxKeyPreferredLanguage, preferred);
  if (auto task = parseQuestTaskInfo(ask, hc.GetLogger())) {
    c = base::WithValue(c, kContextKeyQuestTaskSessionInfo, definition::TaskSessionInfo{ask.sessionId, ask.mode, *task});
    storeSessionAndClientForChatAsk(c, ask, *task, hc.GetLogger());
  }
  return c;
}

std::shared_ptr<support::ChatContext> NewChatContext(rpc::HandlerContext& hc, const definition::AskParams& ask) {
  auto cc = std::make_shared<chatContext>(hc.GetLogger().Named("|Chat|"), ask, hc.GetTraceId());
  cc->SetOrigin(NewBaseChatContext(hc, ask));
  return cc;
}

std::shared_ptr<support::ChatStopContext> NewStopContext(rpc::HandlerContext& hc, const definition::ChatStopParam& p) {
  return std::make_shared<stopContext>(hc.GetLogger().Named("|Stop|"), core::transport::CopyContext(hc.Ctx()), p,
                                       hc.GetTraceId());
}

}  // namespace kemor::core::api::agent::context
