#pragma once
// The consumer of one streamed model turn, and the filter its text passes through.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace kemor::definition {
struct AskParams;
struct ChatNotifications;
struct ToolParseEvent;
}  // namespace kemor::definition
namespace kemor::agent_graph::definition {
struct Message;
}

namespace kemor::chat::agents::support {

// "content" or "reasoning".
using StreamingContentType = std::string;
inline const StreamingContentType StreamingContentTypeContent = "content";
inline const StreamingContentType StreamingContentTypeReasoning = "reasoning";

class ContentFilter {
 public:
  virtual ~ContentFilter() = default;
  virtual std::string Filter(const base::Context& ctx, std::string_view text) = 0;
  // The text it still holds.
  virtual std::string Flush() = 0;
};

using ContentFilterBuilder =
    std::function<std::shared_ptr<ContentFilter>(const base::Context&, const ::kemor::definition::AskParams&)>;

// Called from the turn's task, one call at a time.
class LlmStreamer {
 public:
  virtual ~LlmStreamer() = default;
  virtual base::Status OnDeltaContent(const base::Context& ctx, const StreamingContentType& type,
                                      std::string_view chunk) = 0;
  virtual void OnNotification(const base::Context& ctx, const ::kemor::definition::ChatNotifications& n) = 0;
  virtual void OnToolParseEvent(const base::Context& ctx, const ::kemor::definition::ToolParseEvent& e) = 0;
  virtual void PostSyncToolCall(const base::Context& ctx, ::kemor::agent_graph::definition::Message& message) = 0;
  // message: the turn's assistant message, or null.
  virtual void PostSyncToolCallOnError(const base::Context& ctx,
                                       const ::kemor::agent_graph::definition::Message* message) = 0;
  virtual void SetContentFilter(std::shared_ptr<ContentFilter> filter) = 0;
};

}  // namespace kemor::chat::agents::support
