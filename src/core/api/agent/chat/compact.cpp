#include "core/api/agent/chat/compact.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "agent-graph/memory/memory.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "base/clock.h"
#include "chat/agents/coder/agent_context.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/compact/async_compact.h"
#include "chat/agents/coder/compact/compact.h"
#include "chat/agents/coder/prompt/build_prompt.h"
#include "chat/agents/coder/prompt/chat_task.h"
#include "chat/agents/support/tool_status.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/tool/mcp/list_tools.h"
#include "chat/chains/agent_chains.h"
#include "chat/chains/common/helpers.h"
#include "chat/service/session_service.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "components/business.h"
#include "core/api/agent/context/context.h"
#include "core/telemetry/metrics.h"
#include "memory/stm/history.h"
#include "remoting/business.h"
#include "util/uuid.h"

namespace kemor::core::api::agent::chat {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace cmp = ::kemor::chat::agents::coder::compact;
namespace coder = ::kemor::chat::agents::coder;
namespace support = ::kemor::chat::agents::support;
namespace stm = ::kemor::memory::stm;
using ::kemor::common::logging::Logger;
using definition::AskParams;
using definition::ChatMessage;
using definition::ContextCompactParam;
using definition::ContextCompactResult;
using Json = definition::Json;
using ModelTools = std::vector<::kemor::agent_graph::llms::Tool>;

constexpr int64_t kCompactMemoryTokens = 180000;
constexpr double kCompactThreshold = 0.3;
constexpr int64_t kDefaultSystemPromptTokens = 2500;
constexpr int64_t kAsyncCompactLimitMs = 300000;
constexpr auto kAsyncCompactPoll = std::chrono::seconds(3);
constexpr int64_t kDefaultModelLimitTokens = 200000;
constexpr const char* kSummaryPrefix =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:";
constexpr const char* kDefaultSystemPrompt = "You are a helpful assistant.";
constexpr const char* kFailedToCompact = "Failed to compact messages.";

int64_t CompactNowMs() { return base::UnixMillis(base::Now()); }

int64_t CompactWholeMs(base::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool IsCompactCoderMode(const std::string& mode) { return mode == "chat" || mode == "agent" || mode == "experts"; }

std::shared_ptr<::kemor::chat::service::ChatSessionServiceManager> CompactStore() {
  return ::kemor::chat::service::SessionServiceManager();
}

base::Error CompactStoreNotReady() { return base::Error("session service is not ready"); }

// A summary that an ask has taken over: set, not running, and consumed.
bool HasUsableCompactSummary(const ChatMessage& m) {
  return !m.summary.empty() && m.summary != stm::kSummaryProcessing && m.summaryModified == 0;
}

base::Result<std::vector<ag::Message>> DecodeCompactSummary(const std::string& text) {
  try {
    auto j = ag::Json::parse(text);
    if (!j.is_array()) return base::Fail(base::Error("summary is not a JSON list"));
    std::vector<ag::Message> out;
    for (const auto& e : j) out.push_back(e.get<ag::Message>());
    return out;
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

int64_t getModelLimitTokens(const AskParams& ask) {
  if (auto mc = ::kemor::chat::util::PrepareModelConfig(ask); mc && mc->max_input_tokens > 0) return mc->max_input_tokens;
  return kDefaultModelLimitTokens;
}

// The request's newest assistant message; an empty message when it has none.
base::Result<ChatMessage> getLatestAssistantMessage(const std::string& requestId) {
  auto store = CompactStore();
  if (!store) return base::Fail(base::Errorf("failed to get chat messages: {}", CompactStoreNotReady()));
  auto rows = store->GetChatMessageByRequest(requestId);
  if (!rows) return base::Fail(base::Errorf("failed to get chat messages: {}", rows.error()));
  if (rows->empty()) return base::Fail(base::Error("no chat messages found for requestId: " + requestId));
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
    if (it->role == ag::kRoleAssistant) return *it;
  }
  return ChatMessage{};
}

// The ask the system prompt is built for: the ids and mode, and the prompt inputs of extra.
std::shared_ptr<AskParams> CompactPromptAsk(const ContextCompactParam& p) {
  auto ask = std::make_shared<AskParams>();
  ask->sessionId = p.sessionId;
  ask->requestId = p.requestId;
  ask->mode = p.mode;
  auto text = [&](const char* key) -> const Json* {
    auto it = p.extra.find(key);
    return it != p.extra.end() && it->second.is_string() ? &it->second : nullptr;
  };
  if (const auto* v = text("chatTask")) ask->chatTask = v->get<std::string>();
  if (auto it = p.extra.find("chatContext"); it != p.extra.end() && it->second.is_object()) ask->chatContext = it->second;
  if (const auto* v = text("taskDefinitionType")) ask->taskDefinitionType = v->get<std::string>();
  if (const auto* v = text("passkey")) ask->passkey = v->get<std::string>();
  return ask;
}

struct SystemPrompt {
  std::string Text;
  std::optional<definition::Patches> Patches;
};

// The system prompt of the session's mode; withWorkspacePath hands extra.workspacePath to the builder.
base::Result<SystemPrompt> BuildCompactSystemPrompt(const base::Context& ctx, const ContextCompactParam& p,
                                             bool withWorkspacePath) {
  auto ask = CompactPromptAsk(p);
  if (!IsCompactCoderMode(ask->mode)) return SystemPrompt{kDefaultSystemPrompt, std::nullopt};
  coder::common::CoderAgentState state;
  state.Inputs["key_chat_ask_params"] = ask;
  if (withWorkspacePath) {
    if (auto it = p.extra.find("workspacePath"); it != p.extra.end() && !it->second.is_null() &&
                                                 !(it->second.is_string() && it->second.get<std::string>().empty())) {
      if (it->second.is_string()) {
        state.Inputs["key_workspace_path"] = it->second.get<std::string>();
      } else {
        state.Inputs["key_workspace_path"] = it->second;
      }
    }
  }
  if (ask->mode == "chat" && ask->taskDefinitionType == "custom") {
    auto custom = coder::prompt::BuildCustomInstructsPrompt(ctx, *ask);
    if (!custom) return base::Fail(custom.error());
    return SystemPrompt{custom->SystemPrompt, std::nullopt};
  }
  auto built = coder::prompt::BuildPromptV2(ctx, *ask, state);
  if (!built) return base::Fail(built.error());
  return SystemPrompt{built->SystemPrompt, built->Patches};
}

base::Result<SystemPrompt> getSystemPrompt(const base::Context& ctx, const ContextCompactParam& p) {
  return BuildCompactSystemPrompt(ctx, p, true);
}

base::Result<int64_t> getSystemPromptTokens(const base::Context& ctx, const Logger& log, const ContextCompactParam& p) {
  auto prompt = BuildCompactSystemPrompt(ctx, p, false);
  if (!prompt) {
    log.Errorf("Failed to build prompt: {}", prompt.error());
    return base::Fail(prompt.error());
  }
  return ::kemor::agent_graph::tokenizer::CalDravoTokenCount(prompt->Text);
}

struct ToolsAndTokens {
  ModelTools Tools;
  int64_t Tokens = 0;
};

// The model tools of the session's mode and their tokens. A counting failure comes with the tools.
std::pair<ToolsAndTokens, base::Status> getToolsToken(const base::Context& ctx, const Logger& log, const AskParams& ask) {
  ToolsAndTokens out;
  if (!IsCompactCoderMode(ask.mode)) {
    log.Infof("No tools used for mode: {}", ask.mode);
    return {out, base::Ok()};
  }
  auto agentCtx = coder::InitAgentContext(ctx, "", ask.sessionId, ask.requestId, ask.mode, ask.shellType, &ask);
  if (!agentCtx) {
    log.Errorf("[context/compact] Failed to init coder agent context: {}", agentCtx.error());
    return {out, base::Fail(agentCtx.error())};
  }
  const auto* coderCtx = agentCtx->Value(coder::common::CtxKeyCoderAgentContext);
  if (coderCtx == nullptr || !*coderCtx) return {out, base::Ok()};
  out.Tools = support::ConvertToModelToolParamWithFilter(*agentCtx, (*coderCtx)->Tools, true);
  if (ask.mode == "agent" || ask.mode == "experts") {
    auto mcp = ::kemor::chat::agents::tool::mcp::ListMcpTools();
    out.Tools.insert(out.Tools.end(), mcp.begin(), mcp.end());
  }
  if (out.Tools.empty()) return {out, base::Ok()};
  auto tokens = support::GetModelToolsToken(out.Tools);
  if (!tokens) {
    log.Errorf("[context/compact] Failed to get tools token: {}", tokens.error());
    return {out, base::Fail(tokens.error())};
  }
  out.Tokens = *tokens;
  return {out, base::Ok()};
}

// Sets summary_trigger on the request's last stored message; failures are only logged.
void updateSummaryTriggerForRequest(const Logger& log, const std::string& sessionId, const std::string& requestId) {
  auto store = CompactStore();
  auto rows = store ? store->GetChatMessageByRequest(requestId)
                    : base::Result<std::vector<ChatMessage>>(base::Fail(CompactStoreNotReady()));
  if (!rows) {
    log.Errorf("[context/compact] Failed to get chat messages for summary_trigger update, sessionId={}, requestId={}, "
               "error={}",
               sessionId, requestId, rows.error());
    return;
  }
  if (rows->empty()) {
    log.Warnf("[context/compact] No chat messages found for summary_trigger update, sessionId={}, requestId={}",
              sessionId, requestId);
    return;
  }
  const std::string& id = rows->back().id;
  if (auto st = store->UpdateChatMessageSummaryTrigger(id, 1); !st) {
    log.Errorf("[context/compact] Failed to update summary_trigger, sessionId={}, requestId={}, messageId={}, error={}",
               sessionId, requestId, id, st.error());
    return;
  }
  log.Infof("[context/compact] Updated summary_trigger for messageId={}, sessionId={}, requestId={}", id, sessionId,
            requestId);
}

// A new business tag of the mode's type named "compact", begun now.
support::BusinessCtx buildBusinessCtx(const std::string& mode) {
  const char* type = mode == "experts" ? "experts" : mode == "chat" ? "ask" : "agent";
  auto info = std::make_shared<definition::BusinessInfo>(components::InitBusinessInfo(base::Background(), type, ""));
  info->name = "compact";
  return support::BusinessCtx{std::move(info)};
}

ContextCompactResult queryContextUsage(const Logger& log, const ContextCompactParam& p, const AskParams& ask) {
  ContextCompactResult r;
  r.sessionId = p.sessionId;
  r.requestId = p.requestId;
  auto tokens = getMessagesTokens(p.requestId);
  if (!tokens) {
    log.Errorf("[context/compact] Failed to get messages tokens: {}", tokens.error());
    r.isSuccess = false;
    r.ErrorMsg = kFailedToCompact;
    r.errorCode = "409";
    return r;
  }
  r.isSuccess = true;
  r.usedTokens = *tokens;
  r.limitTokens = getModelLimitTokens(ask);
  return r;
}

// One "compact" operation: the answer under construction and the figures of its telemetry event.
class CompactRun {
 public:
  CompactRun(const base::Context& ctx, const Logger& log, const ContextCompactParam& p, AskParams& ask)
      : ctx_(ctx), log_(log), p_(p), ask_(ask), start_(base::Now()) {
    r_.sessionId = p.sessionId;
    r_.requestId = p.requestId;
    r_.limitTokens = getModelLimitTokens(ask);
  }

  ContextCompactResult Run() {
    Execute();
    if (report_) Report();
    return r_;
  }

 private:
  void Fail409(std::string eventError) {
    r_.isSuccess = false;
    r_.ErrorMsg = kFailedToCompact;
    r_.errorCode = "409";
    error_ = std::move(eventError);
  }

  void Execute() {
    auto history = stm::GetMessageHistory(ctx_, p_.sessionId);
    auto memory = ::kemor::agent_graph::memory::NewTokenLimitedMemory(kCompactMemoryTokens, "auto");

    auto prompt = getSystemPrompt(ctx_, p_);
    if (!prompt) {
      log_.Errorf("Failed to get system prompt: {}", prompt.error());
      Fail409(fmt::format("failed to get system prompt: {}", prompt.error()));
      return;
    }
    auto system = std::make_shared<ag::Message>();
    system->Role = ag::kRoleSystem;
    system->Content = prompt->Text;
    log_.Debugf("[context/compact] mode={}, message, requestId={}, message={}", p_.mode, p_.requestId,
                ag::Json(*system).dump());
    memory->AddMessage(system);
    for (auto& m : history.Messages) memory->AddMessage(std::make_shared<ag::Message>(std::move(m)));
    if (prompt->Patches) ask_.patches = prompt->Patches;
    ask_.workspaceMeta = ::kemor::chat::chains::GetWorkspaceMeta(ctx_);

    const auto info = stm::GetConversationInfo(p_.sessionId).value_or(stm::ConversationInfo{});

    auto [tools, toolsStatus] = getToolsToken(ctx_, log_, ask_);
    if (!toolsStatus) {
      Fail409(fmt::format("failed to get tools and token: {}", toolsStatus.error()));
      return;
    }
    toolsToken_ = tools.Tokens;

    auto& programmatic = cmp::GlobalProgrammaticCompactor();
    auto should = programmatic.IsShouldCompact(ctx_, memory, toolsToken_, kCompactThreshold);
    if (!should) {
      log_.Errorf("Failed to compact messages: {}", should.error());
      Fail409(fmt::format("failed to compact messages: {}", should.error()));
      return;
    }
    if (!*should) {
      r_.isSuccess = true;
      r_.errorCode = "408";
      r_.ErrorMsg = kFailedToCompact;
      return;
    }
    report_ = true;

    if (auto t = getSystemPromptTokens(ctx_, log_, p_)) {
      systemPromptTokens_ = *t;
    } else {
      log_.Warnf("Failed to get system prompt tokens, using default value: {}", t.error());
      systemPromptTokens_ = kDefaultSystemPromptTokens;
    }

    auto store = CompactStore();
    auto records = store ? store->GetSessionRecordsForHistoryBuild(p_.sessionId)
                         : base::Result<std::vector<definition::ChatRecord>>(base::Fail(CompactStoreNotReady()));
    if (!records) {
      log_.Errorf("[context/compact] get session  records error. err: {}", records.error());
      Fail409(fmt::format("failed to get session records: {}", records.error()));
      return;
    }
    if (auto taken = TakeOverBackgroundSummary(*records)) {
      if (*taken) return;
    } else {
      return;  // failed; the answer is set
    }

    const bool llm = shouldUseLLMCompactor(log_, p_.sessionId);
    cmp::Compactor* compactor = &programmatic;
    base::Context runCtx = ctx_;
    std::shared_ptr<definition::BusinessInfo> business;
    if (llm) {
      memory->SetMessages(stm::EnsureToolCallMessages(memory->Messages()));
      auto& model = cmp::GlobalModelCompactor();
      model.RecordFigures(memory, programmatic.FiguresFor(memory));  // the decision's figures
      compactor = &model;
      compactorType_ = coder::common::kCompactorTypeLLM;
      callId_ = ::kemor::util::NewUUID();
      log_.Infof("[context/compact] Using LLM compactor (last request within 5 minutes), sessionId={}", p_.sessionId);
      auto tag = buildBusinessCtx(p_.mode);
      business = tag.Info;
      runCtx = base::WithValue(ctx_, support::kKeyBusinessContext, std::move(tag));
    } else {
      compactorType_ = coder::common::kCompactorTypeProgrammatic;
      log_.Infof("[context/compact] Using Programmatic compactor (last request over 5 minutes ago), sessionId={}",
                 p_.sessionId);
    }

    cmp::CompactParams params;
    params.ProjectRuleAndUserInfo = info.ProjectRuleAndUserInfo;
    params.RequestId = p_.requestId;
    params.CallId = callId_;
    params.ToolParams = tools.Tools;
    params.ToolsToken = toolsToken_;
    params.IsKeepLastUserQuery = false;
    params.DisableRespondToContextDone = false;
    if (auto mc = ::kemor::chat::util::PrepareModelConfig(ask_)) params.ModelKey = mc->key;
    params.AskParams = ask_;
    auto [result, st] = cmp::CompactTemplate(runCtx, memory, *compactor, params);
    if (!st) {
      log_.Errorf("Failed to compact messages with {} compactor: {}", compactorType_, st.error());
      Fail409(fmt::format("failed to compact messages with {} compactor: {}", compactorType_, st.error()));
      return;
    }

    updateSummaryTriggerForRequest(log_, p_.sessionId, p_.requestId);
    std::tie(tokensBefore_, tokensAfter_) = result.GetCompactTokenMetrics(systemPromptTokens_, toolsToken_);
    r_.isSuccess = true;
    r_.usedTokens = toolsToken_ + systemPromptTokens_ + tokensAfter_;
    log_.Debugf("Compact metrics: used_tokens={}, tokens_before={}, tokens_after={}", r_.usedTokens, tokensBefore_,
                tokensAfter_);

    if (business && business->stage == "processing") {
      business->stage = "complete";
      business->end_at = CompactNowMs();
      ::kemor::remoting::AsyncFinishBusiness(ctx_, p_.sessionId, *business);
    }
  }

  // Walks the session's stored messages from the newest for a background summary and takes it over.
  // true: taken over (the answer is set); false: none found; an error: failed (the answer is set).
  base::Result<bool> TakeOverBackgroundSummary(const std::vector<definition::ChatRecord>& records) {
    auto store = CompactStore();
    for (auto rec = records.rbegin(); rec != records.rend(); ++rec) {
      auto rows = store->GetChatMessageByRequest(rec->requestId);
      if (!rows) {
        log_.Errorf("[context/compact] get chat message error. err: {}", rows.error());
        continue;
      }
      for (auto m = rows->rbegin(); m != rows->rend(); ++m) {
        bool available = false;
        if (m->summary == stm::kSummaryProcessing) {
          if (CompactNowMs() - m->summaryModified > kAsyncCompactLimitMs) {
            log_.Debugf("[context/compact] async compact has timeout, no need wait.");
            continue;
          }
          log_.Debugf("[context/compact] Async compact in progress, waiting for completion or timeout.");
          auto done = waitForAsyncCompactCompletion(ctx_, log_, p_.sessionId, p_.requestId, m->id, kAsyncCompactLimitMs,
                                                    m->summaryModified);
          if (!done) {
            log_.Errorf("[context/compact] waitForAsyncCompactCompletion error. err: {}", done.error());
            Fail409(fmt::format("failed to wait for async compact completion: {}", done.error()));
            return base::Fail(done.error());
          }
          if (!*done) {
            cmp::ClearAsyncCompactProcessingStatus(m->id, p_.requestId);
            log_.Errorf("[context/compact] waitForAsyncCompactCompletion timeout.");
            Fail409("failed to wait for async compact completion: timeout");
            return base::Fail(base::Error("timeout"));
          }
          available = true;
        } else if (!m->summary.empty() && m->summaryModified != 0) {
          log_.Debugf("[context/compact] Use unconsumed summary result.");
          available = true;
        }
        if (!available) continue;
        if (auto st = UseSummary(m->id); !st) return base::Fail(st.error());
        return true;
      }
    }
    return false;
  }

  base::Status UseSummary(const std::string& messageId) {
    isAsync_ = true;
    auto store = CompactStore();
    auto rows = store->GetChatMessageById(messageId);
    std::vector<ag::Message> summary;
    if (rows && !rows->empty()) {
      auto decoded = DecodeCompactSummary(rows->front().summary);
      if (!decoded) {
        log_.Errorf("[context/compact] Failed to unmarshal compact summary: {}", decoded.error());
        Fail409(fmt::format("failed to unmarshal compact summary: {}", decoded.error()));
        return base::Fail(decoded.error());
      }
      summary = std::move(*decoded);
    }
    if (summary.empty()) {
      const base::Error why = rows ? base::Error("summary message missing or empty") : rows.error();
      log_.Errorf("[context/compact] Failed to get compact summary.");
      Fail409(fmt::format("failed to get compact summary: {}", why));
      return base::Fail(why);
    }
    auto estimate =
        cmp::EstimateAndUpdateTokenInfoAfterCompact(p_.sessionId, messageId, systemPromptTokens_, toolsToken_);
    if (!estimate.Success) {
      log_.Errorf("[context/compact] Failed to estimate token info after compact.");
      Fail409(fmt::format("failed to estimate token info after compact: {}", "estimate failed"));
      return base::Fail(base::Error("estimate failed"));
    }
    if (auto st = store->UpdateChatMessageSummaryModified(messageId, 0); !st) {
      log_.Errorf("[context/compact] Failed to mark compact as consumed, messageId={}, error={}", messageId, st.error());
    }
    r_.isSuccess = true;
    r_.usedTokens = estimate.NewPromptTokens + estimate.CompletionTokens;
    return base::Ok();
  }

  void Report() const {
    ::kemor::core::telemetry::CompactMetrics m;
    m.SessionId = p_.sessionId;
    m.RequestId = p_.requestId;
    m.CallId = callId_;
    m.IsSuccess = error_.empty();
    m.ErrorMsg = error_;
    const auto took = base::Now() - start_;
    if (isAsync_) {
      m.AsyncWaitDuration = took;
    } else {
      m.CompactDuration = took;
    }
    m.TokensBefore = tokensBefore_;
    m.TokensAfter = tokensAfter_;
    m.CompressRatio = tokensBefore_ >= 1 ? static_cast<double>(tokensBefore_ - tokensAfter_) /
                                               static_cast<double>(tokensBefore_)
                                         : 0;
    m.Source = "active";
    m.CompactorType = compactorType_;
    m.IsAsync = isAsync_;
    ::kemor::core::telemetry::ReportCompactMetrics(m);
  }

  const base::Context& ctx_;
  const Logger& log_;
  const ContextCompactParam& p_;
  AskParams& ask_;
  const base::TimePoint start_;
  ContextCompactResult r_;
  bool report_ = false;
  std::string error_;
  std::string compactorType_;
  std::string callId_;
  bool isAsync_ = false;
  int64_t toolsToken_ = 0;
  int64_t systemPromptTokens_ = 0;
  int64_t tokensBefore_ = 0;
  int64_t tokensAfter_ = 0;
};

}  // namespace

base::Result<int64_t> getMessagesTokens(const std::string& requestId) {
  auto latest = getLatestAssistantMessage(requestId);
  if (!latest) return base::Fail(latest.error());
  if (HasUsableCompactSummary(*latest)) {
    auto summary = DecodeCompactSummary(latest->summary);
    if (!summary) return base::Fail(base::Errorf("failed to unmarshal summary: {}", summary.error()));
    for (auto it = summary->rbegin(); it != summary->rend(); ++it) {
      if (it->Role != ag::kRoleUser || !it->Content.starts_with(kSummaryPrefix)) continue;
      if (it->ResponseMeta.Usage.CompletionTokens != 0) return it->ResponseMeta.Usage.CompletionTokens;
      return ::kemor::agent_graph::tokenizer::CalDravoTokenCount(it->Content);
    }
    return 0;
  }
  ::kemor::chat::chains::common::ChatTokenCountInfo info;
  if (!latest->tokenInfo.empty()) {
    try {
      info = Json::parse(latest->tokenInfo).get<::kemor::chat::chains::common::ChatTokenCountInfo>();
    } catch (const std::exception& e) {
      return base::Fail(base::Errorf("failed to unmarshal token info: {}", e.what()));
    }
  }
  return info.prompt_tokens + info.completion_tokens;
}

bool shouldUseLLMCompactor(const Logger& log, const std::string& sessionId) {
  auto store = CompactStore();
  auto rows = store ? store->GetChatMessageBySession(sessionId)
                    : base::Result<std::vector<ChatMessage>>(base::Fail(CompactStoreNotReady()));
  if (!rows) {
    log.Warnf("[context/compact] Failed to get chat messages for session {}: {}, defaulting to Programmatic compactor",
              sessionId, rows.error());
    return false;
  }
  if (rows->empty()) {
    log.Debugf("[context/compact] No chat messages found for session {}, using Programmatic compactor", sessionId);
    return false;
  }
  int64_t last = 0;
  for (const auto& m : *rows) last = std::max(last, m.gmtCreate);
  const int64_t now = CompactNowMs();
  log.Debugf("[context/compact] sessionId={}, lastGmtCreate={}, currentTime={}, timeDiff={}ms", sessionId, last, now,
             now - last);
  return now - last <= kAsyncCompactLimitMs;
}

base::Result<bool> waitForAsyncCompactCompletion(const base::Context& ctx, const Logger& log,
                                                 const std::string& sessionId, const std::string& requestId,
                                                 const std::string& messageId, int64_t timeoutMs, int64_t startTime) {
  if (messageId.empty()) return false;
  int64_t elapsed = CompactNowMs() - startTime;
  if (elapsed >= timeoutMs) return false;
  log.Infof("[context/compact] Async compact in progress, waiting for completion or timeout, elapsed={}ms, "
            "remaining={}ms, sessionId={}",
            elapsed, timeoutMs - elapsed, sessionId);
  const auto waitStart = base::Now();
  auto store = CompactStore();
  for (;;) {
    elapsed = CompactNowMs() - startTime;
    if (elapsed >= timeoutMs) {
      log.Warnf("[context/compact] Async compact timeout reached during wait, totalElapsed={}s, requestId={}",
                elapsed / 1000, requestId);
      log.Infof("[context/compact] Wait completed, total wait duration={}ms, requestId={}",
                CompactWholeMs(base::Now() - waitStart), requestId);
      return false;
    }
    if (!base::SleepFor(ctx, kAsyncCompactPoll)) {
      log.Infof("[context/compact] Request canceled during async compact wait, sessionId={}, requestId:{}", sessionId,
                requestId);
      return base::Fail(base::Error("context done"));
    }
    auto rows = store ? store->GetChatMessageById(messageId)
                      : base::Result<std::vector<ChatMessage>>(base::Fail(CompactStoreNotReady()));
    if (!rows || rows->empty()) {
      log.Errorf("[context/compact] failed get message {}.", messageId);
      continue;
    }
    const std::string& summary = rows->front().summary;
    if (summary.empty()) return false;
    if (summary == stm::kSummaryProcessing) continue;
    log.Infof("[context/compact] Async compact completed during wait, using result, waitDuration={}ms, requestId={}",
              CompactWholeMs(base::Now() - waitStart), requestId);
    return true;
  }
}

base::Result<ContextCompactResult> ContextCompactHandler(rpc::HandlerContext& hc, ContextCompactParam& p) {
  if (!p.ChatParams) {
    // The ids travel in the ask; without one nothing can be served.
    ContextCompactResult r;
    r.sessionId = p.sessionId;
    r.requestId = p.requestId;
    r.ErrorMsg = "ChatParams is required";
    r.errorCode = "500";
    hc.GetLogger().Errorf("[context/compact] {}", r.ErrorMsg);
    return r;
  }
  AskParams& ask = *p.ChatParams;
  ask.sessionId = p.sessionId;
  ask.requestId = p.requestId;
  ask.mode = p.mode;
  auto cc = context::NewChatContext(hc, ask);
  const Logger log = cc->GetLogger().Named("|Compact|");
  const base::Context ctx = cc->Ctx();

  ContextCompactResult r;
  if (p.operation == "query") {
    r = queryContextUsage(log, p, ask);
  } else if (p.operation == "compact") {
    r = CompactRun(ctx, log, p, ask).Run();
  } else {
    const std::string msg = "Unsupported context operation: " + p.operation;
    log.Errorf("{}", msg);
    r.sessionId = p.sessionId;
    r.requestId = p.requestId;
    r.isSuccess = false;
    r.ErrorMsg = msg;
    r.errorCode = "500";
  }
  log.Debugf("[context/compact] Reply context/compact: {}", Json(r).dump());
  return r;
}

}  // namespace kemor::core::api::agent::chat
