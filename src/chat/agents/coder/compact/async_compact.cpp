#include "chat/agents/coder/compact/async_compact.h"

#include <chrono>
#include <exception>

#include "agent-graph/memory/memory.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "chat/chains/common/helpers.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/metrics.h"
#include "memory/stm/history.h"

namespace kemor::chat::agents::coder::compact {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;
namespace stm = ::kemor::memory::stm;

namespace {

int64_t NowMillis() { return base::UnixMillis(base::Now()); }

// True when any stored message of the session holds a finished result not yet taken over.
base::Result<bool> HasUnconsumedSummary(chat::service::ChatSessionServiceManager& store, const std::string& sessionId) {
  auto records = store.GetSessionRecordsForHistoryBuild(sessionId);
  if (!records) return base::Fail(records.error());
  for (const auto& r : *records) {
    auto rows = store.GetChatMessageByRequest(r.requestId);
    if (!rows) {
      lg::Errorf("[AsyncCompact] get chat message error. err: {}", rows.error().String());
      continue;
    }
    for (const auto& m : *rows) {
      if (!m.summary.empty() && m.summary != stm::kSummaryProcessing && m.summaryModified != 0) return true;
    }
  }
  return false;
}

void reportAsyncCompactMetrics(const AsyncCompactParams& p, const std::string& callId, bool ok, const std::string& err,
                               base::Duration took, int64_t before, int64_t after, double ratio) {
  ::kemor::core::telemetry::CompactMetrics m;
  m.SessionId = p.SessionId;
  m.RequestId = p.CompactParams.RequestId;
  m.CallId = callId;
  m.IsSuccess = ok;
  m.ErrorMsg = err;
  m.CompactDuration = took;
  m.TokensBefore = before;
  m.TokensAfter = after;
  m.CompressRatio = ratio;
  m.Source = "async";
  m.CompactorType = "LLM";
  m.IsAsync = true;
  ::kemor::core::telemetry::ReportCompactMetrics(m);
}

void executeAsyncCompact(const base::Context& ctx, const AsyncCompactParams& p) {
  const std::string& sid = p.SessionId;
  const std::string& rid = p.CompactParams.RequestId;
  std::string messageId;
  bool processing = false;
  try {
    lg::Infof("[AsyncCompact] Starting async compact execution, sessionId={}, requestId={}", sid, rid);
    auto store = chat::service::SessionServiceManager();
    if (!store) throw std::runtime_error("session service is not ready");
    auto rows = store->GetChatMessageByRequest(rid);
    if (!rows) {
      lg::Errorf("[AsyncCompact] Failed to get chat messages, sessionId={}, requestId={}, error={}", sid, rid,
                 rows.error().String());
    } else if (rows->empty()) {
      lg::Errorf("[AsyncCompact] No chat messages found, sessionId={}, requestId={}", sid, rid);
    } else {
      messageId = rows->back().id;
      if (auto st = store->UpdateChatMessageSummary(messageId, stm::kSummaryProcessing); !st) {
        lg::Errorf("[AsyncCompact] Failed to set processing status, sessionId={}, requestId={}, messageId={}, error={}",
                   sid, rid, messageId, st.error().String());
      } else if (processing = true, st = store->UpdateChatMessageSummaryModified(messageId, NowMillis()); !st) {
        lg::Errorf(
            "[AsyncCompact] Failed to set summary_modified status, sessionId={}, requestId={}, messageId={}, error={}",
            sid, rid, messageId, st.error().String());
      } else {
        lg::Infof("[AsyncCompact] Set processing status for messageId={}, sessionId={}, requestId={}", messageId, sid,
                  rid);
        auto& memory = p.ShortTermMemory;
        if (!memory->Messages().empty()) memory->SetMessages(stm::EnsureToolCallMessages(memory->Messages()));
        const auto started = std::chrono::steady_clock::now();
        auto [result, cst] = CompactTemplate(ctx, memory, GlobalModelCompactor(), p.CompactParams);
        const auto took = std::chrono::steady_clock::now() - started;
        if (!cst) {
          lg::Errorf("[AsyncCompact] Failed to compact messages, sessionId={}, requestId={}, error={}", sid, rid,
                     cst.error().String());
          reportAsyncCompactMetrics(p, "", false, cst.error().String(), took, 0, 0, 0);
        } else {
          lg::Infof("[AsyncCompact] Successfully completed async compact, sessionId={}, requestId={}, messageId={}, "
                    "duration={}ms",
                    sid, rid, messageId, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
          auto [before, after] = result.GetCompactTokenMetrics(kSystemPromptTokens, p.CompactParams.ToolsToken);
          const double ratio = before < 1 ? 0 : static_cast<double>(before - after) / static_cast<double>(before);
          reportAsyncCompactMetrics(p, p.CompactParams.CallId, true, "", took, before, after, ratio);
        }
      }
    }
  } catch (const std::exception& e) {
    lg::Errorf("[AsyncCompact] Panic in async compact: {}, sessionId={}, requestId={}", e.what(), sid, rid);
  } catch (...) {
    lg::Errorf("[AsyncCompact] Panic in async compact: {}, sessionId={}, requestId={}", "unknown", sid, rid);
  }
  if (processing) {
    try {
      auto store = chat::service::SessionServiceManager();
      auto rows = store ? store->GetChatMessageById(messageId)
                        : base::Result<std::vector<definition::ChatMessage>>(base::Fail(base::Error("no store")));
      if (!rows) {
        lg::Errorf("[AsyncCompact] Failed to get chat message in defer cleanup, sessionId={}, requestId={}, messageId={}, "
                   "error={}",
                   sid, rid, messageId, rows.error().String());
      } else if (!rows->empty() && rows->front().summary == stm::kSummaryProcessing) {
        if (auto st = store->RemoveChatMessageSummary(messageId); !st) {
          lg::Errorf("[AsyncCompact] Failed to remove processing status in defer cleanup, sessionId={}, requestId={}, "
                     "messageId={}, error={}",
                     sid, rid, messageId, st.error().String());
        } else {
          lg::Infof("[AsyncCompact] Cleaned up processing status in defer, messageId={}, sessionId={}, requestId={}",
                    messageId, sid, rid);
        }
      }
    } catch (const std::exception& e) {
      lg::Errorf("[AsyncCompact] Panic in async compact: {}, sessionId={}, requestId={}", e.what(), sid, rid);
    }
  }
  if (p.FinishCallback) p.FinishCallback(ctx, true);
}

}  // namespace

bool TriggerAsyncCompactAfterDialogEnd(const base::Context& ctx, const AsyncCompactParams& params) {
  const auto& flags = ::kemor::core::experiment::ConfigService();
  if (!flags.GetBoolConfigValue("agent.compact.async.enable", "client", true)) return false;
  if (!params.ShortTermMemory) return false;
  auto store = chat::service::SessionServiceManager();
  if (!store) return false;
  auto unconsumed = HasUnconsumedSummary(*store, params.SessionId);
  if (!unconsumed) {
    lg::Errorf("[AsyncCompact] complete feedback context error. err: {}", unconsumed.error().String());
    return false;
  }
  if (*unconsumed) {
    lg::Debugf("[AsyncCompact] Skip async compact due to unconsumed summary result.");
    return false;
  }
  const double threshold = flags.GetDoubleConfigValue("agent.compact.async.threshold", "client", 0.6);
  const std::string& rid = params.CompactParams.RequestId;
  auto need = GlobalModelCompactor().IsShouldCompact(ctx, params.ShortTermMemory, params.CompactParams.ToolsToken,
                                                     threshold);
  if (!need) {
    lg::Errorf("[AsyncCompact] Failed to check if should compact, sessionId={}, requestId={}, error={}",
               params.SessionId, rid, need.error().String());
    return false;
  }
  if (!*need) {
    lg::Debugf("[AsyncCompact] No need to compact, sessionId={}, requestId={}", params.SessionId, rid);
    return false;
  }
  lg::Infof("[AsyncCompact] Triggering async compact after dialog end, sessionId={}, requestId={}", params.SessionId,
            rid);
  base::Go([ctx, p = params] { executeAsyncCompact(ctx, p); });
  return true;
}

void ClearAsyncCompactProcessingStatus(const std::string& messageId, const std::string& requestId) {
  if (messageId.empty()) return;
  auto store = chat::service::SessionServiceManager();
  if (!store) return;
  auto rows = store->GetChatMessageById(messageId);
  if (!rows || rows->empty()) {
    lg::Errorf("[AsyncCompact] Failed to get message for clearing processing status, requestId={}, messageId={}",
               requestId, messageId);
    return;
  }
  const auto& m = rows->front();
  if (m.summary != stm::kSummaryProcessing) return;
  const int64_t elapsed = NowMillis() - m.summaryModified;
  if (elapsed < stm::kCompactProcessingTimeoutMs) {
    lg::Infof("[AsyncCompact] Processing status not timeout yet, skip clearing, requestId={}, messageId={}, elapsed={}ms",
              requestId, messageId, elapsed);
    return;
  }
  if (auto st = store->RemoveChatMessageSummary(messageId); !st) {
    lg::Errorf("[AsyncCompact] Failed to clear processing summary, messageId={}, error={}", messageId,
               st.error().String());
  }
  if (auto st = store->UpdateChatMessageSummaryModified(messageId, 0); !st) {
    lg::Errorf("[AsyncCompact] Failed to reset summary_modified, messageId={}, error={}", messageId, st.error().String());
  }
  lg::Infof("[AsyncCompact] Cleared processing status due to timeout, requestId={}, messageId={}, elapsed={}ms",
            requestId, messageId, elapsed);
}

CompactTokenEstimate EstimateAndUpdateTokenInfoAfterCompact(const std::string& sessionId,
                                                            const std::string& compactMessageId,
                                                            int64_t systemPromptTokens, int64_t toolsToken) {
  CompactTokenEstimate out;
  auto store = chat::service::SessionServiceManager();
  if (compactMessageId.empty() || !store) return out;
  auto rows = store->GetChatMessageById(compactMessageId);
  if (!rows || rows->empty()) {
    lg::Errorf("[AsyncCompact] Failed to get compact message for token update, messageId={}, error={}", compactMessageId,
               rows ? std::string("not found") : rows.error().String());
    return out;
  }
  std::vector<ag::Message> summary;
  try {
    auto j = ag::Json::parse(rows->front().summary);
    if (!j.is_array()) throw std::runtime_error("summary is not a JSON array");
    for (const auto& e : j) summary.push_back(e.get<ag::Message>());
  } catch (const std::exception& e) {
    lg::Errorf("[AsyncCompact] Failed to unmarshal summary for token update, messageId={}, error={}", compactMessageId,
               e.what());
    return out;
  }
  if (summary.empty()) {
    lg::Errorf("[AsyncCompact] Empty summary messages for token update, messageId={}", compactMessageId);
    return out;
  }
  const auto& usage = summary.front().ResponseMeta.Usage;
  int64_t compacted = usage.PromptTokens - (systemPromptTokens + usage.CompletionTokens + toolsToken);
  if (compacted < 0) compacted = 0;
  out.CompactedTokens = compacted;
  lg::Debugf("[AsyncCompact] CompactCount={}, PromptTokens={}, CompletionTokens={}, systemPromptToken={}, toolsToken={}.",
             compacted, usage.PromptTokens, usage.CompletionTokens, systemPromptTokens, toolsToken);

  auto records = store->GetSessionRecordsForHistoryBuild(sessionId);
  if (!records) {
    lg::Errorf("[AsyncCompact] complete feedback context error. err: {}", records.error().String());
    return out;
  }
  std::optional<definition::ChatMessage> latestAssistant;
  std::vector<definition::ChatMessage> after;  // newest first
  bool reached = false;
  for (auto r = records->rbegin(); r != records->rend() && !reached; ++r) {
    auto msgs = store->GetChatMessageByRequest(r->requestId);
    if (!msgs) {
      lg::Errorf("[AsyncCompact] get chat message error. err: {}", msgs.error().String());
      continue;
    }
    for (auto m = msgs->rbegin(); m != msgs->rend(); ++m) {
      if (!latestAssistant && m->role == ag::kRoleAssistant) latestAssistant = *m;
      if (m->id == compactMessageId) {
        reached = true;
        break;
      }
      after.push_back(*m);
    }
  }
  if (!latestAssistant) {
    lg::Errorf("[AsyncCompact] Failed to find latest assistant message for token update, sessionId={}", sessionId);
    return out;
  }
  int64_t newPrompt = 0;
  if (latestAssistant->id == compactMessageId) {
    newPrompt = systemPromptTokens + usage.CompletionTokens + toolsToken;
  } else {
    int64_t lastValid = 0;
    int64_t estimated = 0;
    for (const auto& m : after) {
      if (m.role == ag::kRoleAssistant) {
        chains::common::ChatTokenCountInfo info;
        bool valid = false;
        try {
          info = ag::Json::parse(m.tokenInfo).get<chains::common::ChatTokenCountInfo>();
          valid = info.prompt_tokens > 0;
        } catch (const std::exception&) {
        }
        if (valid) {
          lastValid = info.prompt_tokens;
          lg::Debugf("[AsyncCompact] Found valid tokenInfo from assistant message, PromptTokens={}", lastValid);
          break;
        }
        lg::Debugf("[AsyncCompact] assistant message tokenInfo is empty or invalid, need estimate, messageId={}", m.id);
      }
      estimated += GlobalModelCompactor().CountTokens(m.content);
    }
    newPrompt = lastValid + estimated - compacted;
    lg::Debugf("[AsyncCompact] Estimated tokens - lastValidPromptTokens={}, estimatedTokens={}, compactCount={}, "
               "newPromptTokens={}",
               lastValid, estimated, compacted, newPrompt);
  }
  chains::common::ChatTokenCountInfo info;
  info.prompt_tokens = newPrompt;
  info.completion_tokens = 100;
  try {
    (void)store->UpdateChatMessageTokenInfo(latestAssistant->id, ag::Json(info).dump());
  } catch (const std::exception& e) {
    lg::Errorf("[AsyncCompact] Failed to marshal token info, messageId={}, error={}", latestAssistant->id, e.what());
    return out;
  }
  out.NewPromptTokens = newPrompt;
  out.Success = true;
  return out;
}

}  // namespace kemor::chat::agents::coder::compact
