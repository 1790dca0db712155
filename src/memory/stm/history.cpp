#include "memory/stm/history.h"

#include <map>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "chat/service/session_service.h"
#include "common/logging/logging.h"

namespace kemor::memory::stm {

namespace ag = agent_graph::definition;
namespace lg = common::logging;

namespace {

std::mutex g_conversationInfoMu;
std::map<std::string, ConversationInfo>& ConversationInfos() {
  static auto* m = new std::map<std::string, ConversationInfo>();
  return *m;
}

constexpr const char* kIntentionCommonAgent = "common_agent";
constexpr const char* kToolCanceledText = "The tool invocation was canceled.";

}  // namespace

std::optional<ConversationInfo> GetConversationInfo(const std::string& sessionId) {
  std::lock_guard lock(g_conversationInfoMu);
  auto it = ConversationInfos().find(sessionId);
  if (it == ConversationInfos().end()) return std::nullopt;
  return it->second;
}

void SetConversationInfo(const std::string& sessionId, const ConversationInfo& info) {
  std::lock_guard lock(g_conversationInfoMu);
  ConversationInfos()[sessionId] = info;
}

void CleanConversationInfoMap() {
  std::lock_guard lock(g_conversationInfoMu);
  if (ConversationInfos().size() >= 20) ConversationInfos().clear();
}

std::pair<bool, bool> IsFirstConversationByDB(const std::string& sessionId) {
  auto store = chat::service::SessionServiceManager();
  if (!store) return {true, false};
  auto msgs = store->GetChatMessageBySession(sessionId);
  if (!msgs) {
    lg::Errorf("Failed to get chat messages for session {}: {}", sessionId, msgs.error().String());
    return {true, false};
  }
  if (msgs->empty()) return {true, false};
  return {false, true};
}

MessageHistory GetMessageHistory(const base::Context&, const std::string& sessionId) {
  MessageHistory out;
  auto store = chat::service::SessionServiceManager();
  if (!store) {
    lg::Errorf("complete feedback context error. err: {}", "session service is not ready");
    return out;
  }
  auto records = store->GetSessionRecordsForHistoryBuild(sessionId);
  if (!records) {
    lg::Errorf("complete feedback context error. err: {}", records.error().String());
    return out;
  }
  const int64_t now = base::UnixMillis(base::Now());
  for (const auto& r : *records) {
    if (r.intentionType != kIntentionCommonAgent) continue;
    if (r.mode == "ask") out.HasAskMode = true;
    if (r.mode == "agent" || r.mode == "edit") out.HasAgentOrEditMode = true;
    auto msgs = store->GetChatMessageByRequest(r.requestId);
    if (!msgs) {
      lg::Errorf("get chat message error. requestId: {}, err: {}", r.requestId, msgs.error().String());
      continue;
    }
    for (const auto& row : *msgs) {
      if (row.summary == kSummaryProcessing) {
        if (now - row.summaryModified < kCompactProcessingTimeoutMs) {
          out.CompactInfo.IsCompacting = true;
          out.CompactInfo.CompactingStartTime = row.summaryModified;
          out.CompactInfo.MessageId = row.id;
        }
      } else if (!row.summary.empty()) {
        if (row.summaryModified >= 1) {
          out.CompactInfo.HasUnconsumedResult = true;
          out.CompactInfo.MessageId = row.id;
        } else {
          // A consumed summary stands for everything up to and including its message.
          out.Messages.clear();
          std::vector<ag::Message> summary;
          try {
            auto j = ag::Json::parse(row.summary);
            if (!j.is_array()) throw std::runtime_error("summary is not an array");
            for (const auto& e : j) summary.push_back(e.get<ag::Message>());
          } catch (const std::exception&) {
            summary.clear();
            ag::Message m;
            m.Role = ag::kRoleUser;
            m.Content = row.summary;
            summary.push_back(std::move(m));
          }
          for (auto& m : summary) {
            if (m.Role != ag::kRoleSystem) out.Messages.push_back(std::move(m));
          }
          continue;
        }
      }
      if (row.role == ag::kRoleSystem || row.content.empty()) continue;
      auto m = ag::UnmarshalMessage(row.content);
      if (!m) {
        lg::Warnf("unmarshal history message failed, messageId: {}, err: {}", row.id, m.error().String());
        continue;
      }
      if (m->Role == ag::kRoleSystem) continue;
      out.Messages.push_back(std::move(*m));
    }
  }
  out.Ok = true;
  return out;
}

std::vector<ag::MessagePtr> EnsureToolCallMessages(std::vector<ag::MessagePtr> messages) {
  if (messages.empty() || !messages.back()) return messages;
  auto canceled = [](const ag::ToolCall& tc) {
    auto m = std::make_shared<ag::Message>();
    m->Role = ag::kRoleTool;
    m->Content = kToolCanceledText;
    m->ToolCallID = tc.ID;
    m->Name = tc.Function.Name;
    return m;
  };
  if (messages.back()->Role == ag::kRoleAssistant) {
    const auto calls = messages.back()->ToolCalls;
    for (const auto& tc : calls) messages.push_back(canceled(tc));
    return messages;
  }
  if (messages.back()->Role != ag::kRoleTool) return messages;
  std::set<std::string> answered;
  for (size_t i = messages.size(); i-- > 0;) {
    const auto& m = messages[i];
    if (!m) continue;
    if (m->Role == ag::kRoleTool) {
      answered.insert(m->ToolCallID);
      continue;
    }
    if (m->Role == ag::kRoleAssistant) {
      const auto calls = m->ToolCalls;
      for (const auto& tc : calls) {
        if (!answered.count(tc.ID)) messages.push_back(canceled(tc));
      }
    }
    break;
  }
  return messages;
}

}  // namespace kemor::memory::stm
