#pragma once
// The streamer of one model turn towards the editor client: reasoning goes out in think blocks, every
// tool call gets a tool-call block in the answer text, and at the end of the turn the client-visible
// answer and the values gathered per call are stored on the assistant message. One lock covers every
// operation, since content chunks arrive from the pacing task while the stream reader sends the rest.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

class LLMResponseHandler : public LlmStreamer {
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

  mutable std::mutex mu_;
  std::string currentToolName_;
  std::map<std::string, ::kemor::definition::JsonMap> toolCallExtraMap_;
  std::map<std::string, std::vector<std::string>> syncedArgsMap_;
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
