#pragma once
// The streamer of one model turn towards the editor client: reasoning goes out in think blocks, every
// tool call gets a tool-call block in the answer text, and at the end of the turn the client-visible
// answer and the values gathered per call are stored on the assistant message. An edit call gets its
// path checked and its working-space file started as soon as its path has streamed; a failed or stopped
// turn cancels the files it started. One lock covers every operation, since content chunks arrive from
// the pacing task while the stream reader sends the rest; it is not held over a path check or an apply.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/clock.h"
#include "base/context.h"
#include "chat/agents/support/llm_streamer.h"
#include "definition/chat_ask_records.h"

namespace kemor::util {
class StreamTagBlockFilter;
class StreamTagStripper;
}  // namespace kemor::util

namespace kemor::chat::agents::support {

// The marks written into the answer text.
inline constexpr const char* kThinkOpening = "\n````think::{THINK_TIME}\n";
inline constexpr const char* kThinkClosing = "\n````\n";
std::string ToolCallBlock(const std::string& displayName, const std::string& toolCallId);

// A string member read from unfinished arguments text: its raw (still escaped) value, whether the key
// occurs and whether the value's closing quote has arrived.
struct FieldString {
  std::string value;
  bool found = false;
  bool complete = false;
};
FieldString getFieldString(std::string_view text, std::string_view key);
// The decoded text that newRaw adds to oldRaw; none while either does not decode (a value cut inside an
// escape) or newRaw does not continue oldRaw.
std::optional<std::string> getEncodedAppendText(const std::string& oldRaw, const std::string& newRaw,
                                                std::string_view key);

class LLMResponseHandler : public LlmStreamer, public std::enable_shared_from_this<LLMResponseHandler> {
 public:
  LLMResponseHandler();
  ~LLMResponseHandler() override;

  base::Status OnDeltaContent(const base::Context& ctx, const StreamingContentType& type, std::string_view chunk) override;
  // chat/notification (3 s), outcome ignored.
  void OnNotification(const base::Context& ctx, const ::kemor::definition::ChatNotifications& n) override;
  void OnToolParseEvent(const base::Context& ctx, const ::kemor::definition::ToolParseEvent& e) override;
  void PostSyncToolCall(const base::Context& ctx, ::kemor::agent_graph::definition::Message& message) override;
  void PostSyncToolCallOnError(const base::Context& ctx, const ::kemor::agent_graph::definition::Message* message) override;
  // Ignored.
  void SetContentFilter(std::shared_ptr<ContentFilter>) override {}

  // Set by the creator before the turn.
  std::string SessionId;
  std::string RequestId;
  std::string SessionType;
  std::string Mode;
  int64_t ToolCallCount = 0;
  base::Context CtxForClient;
  base::CancelFunc CancelFunc;

  // The whole answer pushed so far, think times filled in.
  std::string Content() const;

 private:
  void startThinkLocked();
  void finishThinkLocked();
  void syncContentLocked(std::string_view text);
  void syncContentToClientLocked(const std::string& text);
  void syncToolBlockLocked(const std::string& stage);
  void flushSearchResultsFilterLocked();
  bool shouldStripSearchResultsLocked();
  void onParseFilePath(const base::Context& ctx, const ::kemor::definition::ToolParseEvent& e,
                       const ::kemor::agent_graph::definition::ToolCall& call);
  // The apply that starts a refused-or-accepted edit's file; writes the call's entries.
  void applyStartedFile(const base::Context& ctx, const ::kemor::agent_graph::definition::ToolCall& call,
                        const std::string& filePath, const std::string& resolved, const std::string& fileId);
  void streamDesignContent(const base::Context& ctx, const ::kemor::definition::ToolParseEvent& e,
                           const std::string& callId);
  void cancelStartedFile(const base::Context& ctx, const ::kemor::agent_graph::definition::ToolCall& call,
                         const std::string& fileId);

  mutable std::mutex mu_;
  std::string currentToolName_;
  std::map<std::string, ::kemor::definition::JsonMap> toolCallExtraMap_;
  std::map<std::string, std::vector<std::string>> syncedArgsMap_;
  std::map<std::string, ::kemor::agent_graph::definition::ToolCall> toolCallMap_;
  std::string content_;
  std::string currentToolBlock_;
  bool hasSyncToolBlock_ = false;
  bool inThink_ = false;
  base::TimePoint thinkStartTime_{};
  std::unique_ptr<::kemor::util::StreamTagBlockFilter> searchResultsFilter_;
  std::unique_ptr<::kemor::util::StreamTagStripper> analysisStripper_;
  bool stripSearchResults_ = false;
  bool stripSearchResultsChecked_ = false;
};

}  // namespace kemor::chat::agents::support
