#pragma once
// Reading one model turn's event stream: chunks are merged into one completion response, text and
// reasoning go to the streaming function, tool-call pieces become parse events, service notifications
// reach the client, and every way the stream can fail maps to a unified error.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/llms/openai/openaiclient/records.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/stream_processors.h"
#include "chat/chains/common/context_keys.h"
#include "core/errors/errors.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "remoting/sse/client.h"

namespace kemor::chat::agents::support {

namespace oai = agent_graph::llms::openai::openaiclient;

using ToolParsingCallback = std::function<void(const base::Context&, const definition::ToolParseEvent&)>;
using NotificationHandler = std::function<void(const base::Context&, const definition::ChatNotifications&)>;
using SseTimeoutHandler = std::function<void()>;
// Parse events are handed on shared: a long call's "deltaParsing" event is kept by the cursor and grows
// in place, so its "whole_args" is not copied afresh for every piece.
using ToolParseEventPtr = std::shared_ptr<const definition::ToolParseEvent>;

// Base errors of the stream.
extern const core::errors::ErrorPtr ErrStreamInternal;       // 500 "Internal server error"
extern const core::errors::ErrorPtr ErrStreamNetwork;        // 10408 "Request timeout"
extern const core::errors::ErrorPtr ErrStreamModelTimeout;   // 80408 "Model returns timeout"
extern const core::errors::ErrorPtr ErrStreamModelInternal;  // 80500 "Model response internal error"

struct StreamReadResult {
  std::shared_ptr<oai::ChatCompletionResponse> response;  // null when the turn failed
  std::optional<base::Error> err;
};

StreamReadResult ParseStreamingChatResponseWithTimeout(
    const base::Context& ctx, std::shared_ptr<remoting::sse::Client> client, const std::string& requestId, const std::string& sessionId,
    const std::map<std::string, std::string>* extras, const remoting::sse::HttpRequest& req,
    const SseTimeoutHandler& timeoutHandler, const StreamingFunc& streamingFunc, const ToolParsingCallback& toolParsing,
    const NotificationHandler& notificationHandler, base::Duration timeout);

// Walks the members of a call's streaming arguments across deltas: each delta is scanned once, from
// where the last one stopped, so long arguments cost time in proportion to their new bytes only.
class PartialArgsCursor {
 public:
  // Resets when `callId` differs from the call it followed.
  void Follow(const std::string& callId);
  // Continues over `text`, which extends the text of the last call; the complete members so far.
  const definition::JsonMap& Advance(std::string_view text);
  // JSON text of the members, rebuilt only when a member was added.
  const std::string& MembersJson();
  // The call's "deltaParsing" event after appending `piece`: updated in place while only the cursor
  // holds it, else a fresh one with the whole text.
  ToolParseEventPtr DeltaEvent(definition::Json toolCall, const std::string& wholeArgs, const std::string& piece);
  bool Stopped() const { return phase_ == Phase::kStopped; }

 private:
  enum class Phase { kStart, kBeforeKey, kInKey, kAfterKey, kBeforeValue, kInValue, kAfterValue, kStopped };
  void AddMember(std::string_view text);
  std::string id_;
  Phase phase_ = Phase::kStart;
  size_t pos_ = 0, keyStart_ = 0, keyEnd_ = 0, valueStart_ = 0;
  char kind_ = 0;  // first byte of the value
  int depth_ = 0;
  bool inString_ = false, escape_ = false;
  bool quoted_ = false;  // the object arrives as a JSON string: read whole each time
  definition::JsonMap map_;
  std::set<std::string> plain_;  // string members in the JSON writer's own form
  std::string json_ = "{}";
  bool dirty_ = false;
  std::shared_ptr<definition::ToolParseEvent> live_;
};

// Merges one chunk; an error only when the streaming function fails. `events` receives the tool-call
// parse events of the chunk in order; with none given, none are built.
base::Status parsingResponseData(const base::Context& ctx, oai::ChatCompletionResponse& resp,
                                 const oai::StreamedChatResponsePayload& chunk, const std::string& processorKey,
                                 const StreamingFunc& streamingFunc, std::vector<ToolParseEventPtr>* events,
                                 PartialArgsCursor* cursor = nullptr);

struct ToolCallsUpdate {
  std::string deltaJson;
  std::vector<ToolParseEventPtr> events;
};
// Folds every delta of a chunk into calls, in order.
// cursor: the walker kept across the chunks of one stream (null: each text is walked whole).
// Without wantEvents no parse events are built (nobody listens).
ToolCallsUpdate UpdateToolCalls(std::vector<oai::ToolCall>& calls, const std::vector<std::shared_ptr<oai::ToolCall>>& deltas,
                                PartialArgsCursor* cursor = nullptr, bool wantEvents = true);

// The complete top-level members of an unfinished JSON object text; nullopt for empty or bad text.
std::optional<definition::JsonMap> parsePartialArguments(std::string_view text);

std::string updateFunctionCall(oai::ChatMessage& message, const oai::FunctionCall& delta);

base::Error parseChatErr(bool networkErr, const base::Error& err);
core::errors::ErrorPtr convertLlmInvokeError(int64_t status, const std::string& body);
core::errors::ErrorPtr convertErrCode418(const std::string& body);  // null when nothing matched
bool isAlwaysShowNotificationType(const std::string& type);

// A "[NOTIFICATIONS]#<json>" body: the notifications that should be shown (their next showing time saved)
// go to handler, or as chat/notification to the client without one; nothing when none is kept.
void HandleNotifications(const base::Context& ctx, const std::string& body, const std::string& requestId,
                         const std::string& sessionId, const std::map<std::string, std::string>* extras,
                         const NotificationHandler& handler);

// Logs and reports only the body's MD5, length and UTF-8 validity, never the body or the token.
void recordInvalidSignatureErr(const std::string& requestId, const remoting::sse::HttpRequest& req, const std::string& data);

void LogBizErrorAndReport(const base::Context& ctx, const std::string& requestId, const std::string& rRequestId,
                          const std::optional<base::Error>& err, const definition::JsonMap* content);

// The business tag of a run: its shared record, under the chains' "key_business_context".
using BusinessCtx = chains::common::BusinessCtx;
inline const base::ContextKey<BusinessCtx>& kKeyBusinessContext = chains::common::CtxKeyBusinessContext;

}  // namespace kemor::chat::agents::support
