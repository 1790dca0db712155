#pragma once
// Short-term memory of a chat session: what the session's model has already been told, and the
// session's earlier agent conversation rebuilt from the chat store, with its compaction state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/context.h"

namespace kemor::prompt {
struct ProjectRule;
struct ContextDetail;
}

namespace kemor::memory::stm {

struct ConversationInfo {
  bool FirstConversion = true;
  std::string ProjectRules;
  std::string MemoryPrompt;
  // the context-provider items of the last turn that had any, and of the one before
  std::vector<std::shared_ptr<::kemor::prompt::ContextDetail>> ContextDetails;
  std::vector<std::shared_ptr<::kemor::prompt::ContextDetail>> LastContextDetails;
  // rules already delivered: as user rules, and as always-applied or model-decision rules
  std::vector<std::shared_ptr<::kemor::prompt::ProjectRule>> HistoryUserManualSelectedRules;
  std::vector<std::shared_ptr<::kemor::prompt::ProjectRule>> HistoryNonUserManualSelectedRules;
  std::string ProjectRuleAndUserInfo;
  std::string CurrentOpenFilePath;
};

// The session's entry of the process-wide map.
std::optional<ConversationInfo> GetConversationInfo(const std::string& sessionId);
void SetConversationInfo(const std::string& sessionId, const ConversationInfo& info);
// Empties the map when it holds 20 or more entries.
void CleanConversationInfoMap();

// (is first, has messages): first when the session has no stored chat messages or they cannot be read.
std::pair<bool, bool> IsFirstConversationByDB(const std::string& sessionId);

// A "Processing" summary counts as a running compaction for this long after its start.
inline constexpr int64_t kCompactProcessingTimeoutMs = 300000;
inline constexpr const char* kSummaryProcessing = "Processing";

struct CompactInfo {
  bool IsCompacting = false;
  int64_t CompactingStartTime = 0;  // Unix milliseconds
  bool HasUnconsumedResult = false;
  std::string MessageId;
};

struct MessageHistory {
  std::vector<agent_graph::definition::Message> Messages;
  bool HasAskMode = false;
  bool HasAgentOrEditMode = false;
  stm::CompactInfo CompactInfo;
  bool Ok = false;
};

// The session's earlier agent conversation ("common_agent" records, system messages left out). A consumed
// compaction summary (summary_modified below 1) replaces everything before it; an unconsumed one and a
// "Processing" mark younger than 300000 ms are only reported in CompactInfo.
MessageHistory GetMessageHistory(const base::Context& ctx, const std::string& sessionId);

// Completes the last tool calls: every call of the nearest assistant message that has no result gets a
// tool message "The tool invocation was canceled.".
std::vector<agent_graph::definition::MessagePtr> EnsureToolCallMessages(
    std::vector<agent_graph::definition::MessagePtr> messages);

}  // namespace kemor::memory::stm
