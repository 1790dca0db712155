#include "chat/agents/coder/node/compact_before_turn.h"

#include <chrono>

#include "agent-graph/memory/memory.h"
#include "base/clock.h"
#include "chat/agents/coder/compact/async_compact.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "core/telemetry/metrics.h"
#include "core/transport/comm_server.h"
#include "util/uuid.h"

namespace kemor::chat::agents::coder::node {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;
namespace stm = ::kemor::memory::stm;
namespace tel = ::kemor::core::telemetry;
using compact::kSystemPromptTokens;

namespace {

constexpr int kMaxCompactPasses = 2;
constexpr auto kCompactSyncTimeout = std::chrono::seconds(5);
constexpr auto kAsyncCompactPollInterval = std::chrono::seconds(3);

int64_t NowMillis() { return base::UnixMillis(base::Now()); }

struct TurnCompaction {
  const base::Context& ctx;
  common::CoderAgentState& state;
  const std::string& sessionId;
  const std::string& requestId;
  const compact::ModelTools& tools;
  int64_t toolsToken;
  const stm::ConversationInfo& info;

  compact::CompactParams Params() const {
    compact::CompactParams p;
    p.ProjectRuleAndUserInfo = info.ProjectRuleAndUserInfo;
    p.RequestId = requestId;
    p.CallId = ::kemor::util::NewUUID();
    p.ToolParams = tools;
    p.ToolsToken = toolsToken;
    p.IsKeepLastUserQuery = true;
    return p;
  }

  void Report(const std::string& callId, bool ok, const std::string& err, base::Duration took, int64_t before,
              int64_t after, const std::string& type, bool async, base::Duration wait) const {
    tel::CompactMetrics m;
    m.SessionId = sessionId;
    m.RequestId = requestId;
    m.CallId = callId;
    m.IsSuccess = ok;
    m.ErrorMsg = err;
    m.CompactDuration = took;
    m.TokensBefore = before;
    m.TokensAfter = after;
    m.CompressRatio = before > 0 ? static_cast<double>(before - after) / static_cast<double>(before) : 0;
    m.Source = "auto";
    m.CompactorType = type;
    m.IsAsync = async;
    m.AsyncWaitDuration = wait;
    tel::ReportCompactMetrics(m);
  }

  void MarkCompacted(const char* type) const {
    state.CompactState.CompactedInThisSession = true;
    state.CompactState.ToolCallCountAfterCompact = 0;
    state.CompactState.LastCompactorType = type;
  }

  // The synchronous model summary; the memory keeps its messages when it fails.
  void executeSyncLLMCompact() const {
    syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusRunning);
    const auto started = std::chrono::steady_clock::now();
    auto params = Params();
    auto [result, st] = compact::CompactTemplate(ctx, state.ShortTermMemory, compact::GlobalModelCompactor(), params);
    const auto took = std::chrono::steady_clock::now() - started;
    auto [before, after] = st ? result.GetCompactTokenMetrics(kSystemPromptTokens, toolsToken) : std::pair<int64_t, int64_t>{0, 0};
    Report(params.CallId, static_cast<bool>(st), st ? "" : st.error().String(), took, before, after,
           common::kCompactorTypeLLM, false, {});
    if (!st) {
      syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusFailed, "Failed to compact messages.");
      lg::Errorf("[common_dev_agent] Context compact failed: requestId={}, error={}", requestId, st.error().String());
      return;
    }
    syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusSuccess);
    MarkCompacted(common::kCompactorTypeLLM);
  }

  // The digest without a model. A failed pass, or one that leaves nothing, puts the conversation back as it
  // was; false then.
  bool executeProgrammaticCompact() const {
    lg::Infof("[ProgrammaticCompactor] Executing programmatic compact, requestId={}", requestId);
    const auto started = std::chrono::steady_clock::now();
    auto& memory = state.ShortTermMemory;
    std::vector<ag::MessagePtr> snapshot;
    for (const auto& m : memory->Messages()) snapshot.push_back(m ? std::make_shared<ag::Message>(*m) : nullptr);
    auto [result, st] =
        compact::CompactTemplate(ctx, memory, compact::GlobalProgrammaticCompactor(), Params());
    const auto took = std::chrono::steady_clock::now() - started;
    Report("", true, "", took, 0, 0, common::kCompactorTypeProgrammatic, false, {});
    MarkCompacted(common::kCompactorTypeProgrammatic);
    if (!st || memory->Messages().empty()) {
      lg::Errorf("[ProgrammaticCompactor] programmatic compact failed, keep the conversation, requestId={}, error={}",
                 requestId, st ? "empty conversation" : st.error().String());
      memory->SetMessages(std::move(snapshot));
      return false;
    }
    return true;
  }

  void UpdateTokens(const std::string& messageId) const {
    (void)compact::EstimateAndUpdateTokenInfoAfterCompact(sessionId, messageId, kSystemPromptTokens, toolsToken);
  }

  void TakeOverFinishedResult() const {
    const std::string messageId = state.CompactState.AsyncCompactMessageId;
    if (messageId.empty()) {
      lg::Errorf("[AsyncCompact] HasUnconsumedResult but failed to get asyncCompactMessageId, skip compact and use "
                 "original messages");
      return;
    }
    syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusRunning);
    UpdateTokens(messageId);
    markCompactAsConsumedAndCleanup(state, messageId, requestId);
    updateSummaryTriggerForRequest(sessionId, requestId);
    auto rebuilt = rebuildShortTermMemoryWithCompactedResult(ctx, state, sessionId);
    if (!rebuilt) {
      lg::Errorf("[AsyncCompact] Failed to rebuild ShortTermMemory, error={}", rebuilt.error().String());
      syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusFailed, "Failed to compact messages.");
      return;
    }
    state.ShortTermMemory->SetMessages(std::move(*rebuilt));
    syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusSuccess);
    Report("", true, "", {}, 0, 0, common::kCompactorTypeLLM, true, {});
    MarkCompacted(common::kCompactorTypeLLM);
  }

  void AwaitRunningCompaction() const {
    syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusRunning);
    const std::string messageId = state.CompactState.AsyncCompactMessageId;
    auto [messages, completed] =
        waitForAsyncCompactCompletion(ctx, state, sessionId, requestId, messageId, kAsyncCompactWaitTimeoutMs);
    if (completed && !messages.empty()) {
      state.ShortTermMemory->SetMessages(std::move(messages));
      syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusSuccess);
      UpdateTokens(messageId);
      lg::Infof("[AsyncCompact] Consume async compact result, Rebuilt ShortTermMemory with {} messages, requestId={}",
                state.ShortTermMemory->Messages().size(), requestId);
    } else {
      compact::ClearAsyncCompactProcessingStatus(messageId, requestId);
      const bool ok = executeProgrammaticCompact();
      syncContextCompact(ctx, sessionId, requestId, ok ? common::kCompactStatusSuccess : common::kCompactStatusFailed,
                         ok ? "" : "Failed to compact messages.");
    }
    updateSummaryTriggerForRequest(sessionId, requestId);
  }
};

}  // namespace

void syncContextCompact(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                        const std::string& status, const std::string& errorMsg) {
  common::ContextCompactSyncRequest body;
  body.SessionId = sessionId;
  body.RequestId = requestId;
  body.Status = status;
  body.ErrorMsg = errorMsg;
  const std::string params = definition::Json(body).dump();
  auto st = ::kemor::core::transport::SendRequestWithTimeout(ctx, "context/compact/sync", params, nullptr,
                                                             kCompactSyncTimeout);
  if (!st) {
    lg::Errorf("[common_dev_agent] Context compact sync failed: requestId={}, status={}, error={}", requestId, status,
               st.error().String());
    return;
  }
  lg::Debugf("[common_dev_agent] Context compact sync success: requestId={}, status={}", requestId, status);
}

bool markCompactAsConsumedAndCleanup(common::CoderAgentState& state, const std::string& messageId,
                                     const std::string& requestId) {
  state.CompactState.IsCompacting = false;
  state.CompactState.HasUnconsumedResult = false;
  state.CompactState.AsyncCompactMessageId.clear();
  auto store = chat::service::SessionServiceManager();
  auto st = store ? store->UpdateChatMessageSummaryModified(messageId, 0)
                  : base::Status(base::Fail(base::Error("session service is not ready")));
  if (!st) {
    lg::Errorf("[AsyncCompact] Failed to mark compact as consumed, messageId={}, error={}", messageId,
               st.error().String());
    return false;
  }
  lg::Infof("[AsyncCompact] Marked compact as consumed, requestId: {}, messageId={}", requestId, messageId);
  return true;
}

void updateSummaryTriggerForRequest(const std::string& sessionId, const std::string& requestId) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return;
  auto rows = store->GetChatMessageByRequest(requestId);
  if (!rows) {
    lg::Errorf("[Compact] Failed to get chat messages for summary_trigger update, sessionId={}, requestId={}, error={}",
               sessionId, requestId, rows.error().String());
    return;
  }
  if (rows->empty()) {
    lg::Warnf("[Compact] No chat messages found for summary_trigger update, sessionId={}, requestId={}", sessionId,
              requestId);
    return;
  }
  const std::string& id = rows->back().id;
  if (auto st = store->UpdateChatMessageSummaryTrigger(id, 1); !st) {
    lg::Errorf("[Compact] Failed to update summary_trigger, sessionId={}, requestId={}, messageId={}, error={}", sessionId,
               requestId, id, st.error().String());
    return;
  }
  lg::Infof("[Compact] Updated summary_trigger for messageId={}, sessionId={}, requestId={}", id, sessionId, requestId);
}

base::Result<Messages> rebuildShortTermMemoryWithCompactedResult(const base::Context& ctx,
                                                                 const common::CoderAgentState& state,
                                                                 const std::string& sessionId) {
  auto history = stm::GetMessageHistory(ctx, sessionId);
  if (history.Messages.empty()) return base::Fail(base::Error("no compacted history found"));
  Messages out;
  const auto& current = state.ShortTermMemory->Messages();
  if (!current.empty() && current.front() && current.front()->Role == ag::kRoleSystem) out.push_back(current.front());
  for (auto& m : history.Messages) out.push_back(std::make_shared<ag::Message>(std::move(m)));
  return out;
}

std::pair<Messages, bool> waitForAsyncCompactCompletion(const base::Context& ctx, common::CoderAgentState& state,
                                                        const std::string& sessionId, const std::string& requestId,
                                                        const std::string& messageId, int64_t timeoutMs) {
  if (messageId.empty()) return {{}, false};
  const int64_t startedAt = state.CompactState.CompactingStartTime;
  if (NowMillis() - startedAt >= timeoutMs) return {{}, false};
  const auto waitStart = base::Now();
  lg::Infof("[AsyncCompact] Async compact in progress, waiting for completion or timeout, elapsed={}ms, remaining={}ms, "
            "sessionId={}",
            NowMillis() - startedAt, timeoutMs - (NowMillis() - startedAt), sessionId);
  auto store = chat::service::SessionServiceManager();
  while (true) {
    const int64_t elapsed = NowMillis() - startedAt;
    if (elapsed >= timeoutMs) {
      lg::Warnf("[AsyncCompact] Async compact timeout reached during wait, totalElapsed={}s, requestId={}",
                elapsed / 1000, requestId);
      lg::Infof("[AsyncCompact] Wait completed, total wait duration={}ms, requestId={}",
                std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - waitStart).count(), requestId);
      return {{}, false};
    }
    if (!base::SleepFor(ctx, kAsyncCompactPollInterval)) {
      lg::Infof("[AsyncCompact] Request canceled during async compact wait, sessionId={}, requestId:{}", sessionId,
                requestId);
      return {{}, false};
    }
    auto rows = store ? store->GetChatMessageById(messageId)
                      : base::Result<std::vector<definition::ChatMessage>>(base::Fail(base::Error("no store")));
    if (!rows || rows->empty()) {
      lg::Errorf("[AsyncCompact] failed get message {}.", messageId);
      continue;
    }
    const std::string& summary = rows->front().summary;
    if (summary == stm::kSummaryProcessing) continue;
    if (summary.empty()) return {{}, false};
    const auto waited = base::Now() - waitStart;
    markCompactAsConsumedAndCleanup(state, messageId, requestId);
    lg::Infof("[AsyncCompact] Async compact completed during wait, using result, waitDuration={}ms, requestId={}",
              std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), requestId);
    auto rebuilt = rebuildShortTermMemoryWithCompactedResult(ctx, state, sessionId);
    if (!rebuilt) {
      lg::Errorf("[AsyncCompact] Failed to rebuild ShortTermMemory, error={}", rebuilt.error().String());
      return {{}, false};
    }
    tel::CompactMetrics m;
    m.SessionId = sessionId;
    m.RequestId = requestId;
    m.IsSuccess = true;
    m.Source = "auto";
    m.CompactorType = common::kCompactorTypeLLM;
    m.IsAsync = true;
    m.AsyncWaitDuration = waited;
    tel::ReportCompactMetrics(m);
    state.CompactState.CompactedInThisSession = true;
    state.CompactState.ToolCallCountAfterCompact = 0;
    state.CompactState.LastCompactorType = common::kCompactorTypeLLM;
    return {std::move(*rebuilt), true};
  }
}

Messages CompactBeforeModelTurn(const base::Context& ctx, common::CoderAgentState& state, const std::string& sessionId,
                                const std::string& requestId, const compact::ModelTools& tools, int64_t toolsToken,
                                const stm::ConversationInfo& info) {
  TurnCompaction t{ctx, state, sessionId, requestId, tools, toolsToken, info};
  auto& memory = state.ShortTermMemory;
  for (int pass = 1; pass <= kMaxCompactPasses; ++pass) {
    auto need = compact::GlobalModelCompactor().IsShouldCompact(ctx, memory, toolsToken, kCompactThresholdBeforeTurn);
    if (!need) {
      lg::Errorf("failed to check if should compact for requestId={}: {}", requestId, need.error().String());
    }
    if (!need || !*need) return memory->Messages();
    if (pass == kMaxCompactPasses) {
      lg::Debugf("[Compact] execute second compact, force using programmatic compact, requestId={}", requestId);
      if (!t.executeProgrammaticCompact()) {
        syncContextCompact(ctx, sessionId, requestId, common::kCompactStatusFailed, "Failed to compact messages.");
      }
      return memory->Messages();
    }
    if (state.CompactState.HasUnconsumedResult) {
      t.TakeOverFinishedResult();
    } else if (state.CompactState.IsCompacting) {
      t.AwaitRunningCompaction();
    } else {
      lg::Infof("[AsyncCompact] No async compact in progress, excute sync compact, requestId={}", requestId);
      t.executeSyncLLMCompact();
      updateSummaryTriggerForRequest(sessionId, requestId);
    }
  }
  return memory->Messages();
}

}  // namespace kemor::chat::agents::coder::node
