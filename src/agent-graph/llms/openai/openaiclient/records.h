#pragma once
// The OpenAI-style wire records: chat requests, whole answers and stream chunks. They are also the
// engine's general form of an OpenAI-style answer: model-service chunks decode into
// StreamedChatResponsePayload and are collected into a ChatCompletionResponse, so keys and their
// order are a shared format. Writers keep the table order and leave "omitted when empty" keys out.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/llms/llms.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::llms::openai::openaiclient {

using OJson = nlohmann::ordered_json;

extern const base::Error ErrEmptyResponse;     // "empty response"
extern const base::Error ErrContentExclusive;  // "only one of Content / MultiContent allowed in message"

using ToolType = std::string;

struct FunctionCall {
  std::string Name;
  std::string Arguments;
};
using ToolFunction = FunctionCall;

struct ToolCall {
  std::string ID;  // omitted when empty
  ToolType Type;
  ToolFunction Function;
  std::string CallID;  // omitted when empty
};

struct ReasoningItem {
  std::string ID;
  std::string EncryptedContent;
};

// Written as null when empty or "null", else as a JSON string.
using FinishReason = std::string;

struct ChatMessage {
  std::string Role;
  std::string Content;
  std::vector<ContentPart> MultiContent;
  std::string Name;
  std::vector<ToolCall> ToolCalls;
  std::shared_ptr<openaiclient::FunctionCall> FunctionCall;
  std::string ToolCallID;
  std::string ReasoningContent;
  std::string Signature;
  std::shared_ptr<openaiclient::ReasoningItem> ReasoningItem;
};

struct CompletionTokensDetails {
  int64_t ReasoningTokens = 0;
};
struct PromptTokensDetails {
  int64_t CachedTokens = 0;
};
struct ChatUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  openaiclient::CompletionTokensDetails CompletionTokensDetails;
  openaiclient::PromptTokensDetails PromptTokensDetails;
};
using Usage = ChatUsage;

struct ChatCompletionChoice {
  int64_t Index = 0;
  ChatMessage Message;
  openaiclient::FinishReason FinishReason;
  std::shared_ptr<OJson> LogProbs;  // passed through; omitted when null
};

struct ChatCompletionResponse {
  std::string ID;
  int64_t Created = 0;
  std::vector<std::shared_ptr<ChatCompletionChoice>> Choices;
  std::string Model;
  std::string Object;
  ChatUsage Usage;
  std::string SystemFingerprint;
};

struct StreamDelta {
  std::string Role;
  std::string Content;
  std::shared_ptr<openaiclient::FunctionCall> FunctionCall;
  std::vector<std::shared_ptr<ToolCall>> ToolCalls;
  std::string ReasoningContent;
  std::string Signature;
  std::shared_ptr<openaiclient::ReasoningItem> ReasoningItem;
};

struct StreamChoice {
  double Index = 0;
  StreamDelta Delta;
  openaiclient::FinishReason FinishReason;
};

struct StreamedChatResponsePayload {
  std::string ID;
  double Created = 0;
  std::string Model;
  std::string Object;
  std::vector<StreamChoice> Choices;
  std::string SystemFingerprint;
  std::shared_ptr<openaiclient::Usage> Usage;
  std::optional<base::Error> Error;  // set only by a stream reader; not written
};

struct StreamOptions {
  bool IncludeUsage = false;
};

using StreamCallback = std::function<base::Status(const base::Context&, std::string_view chunk)>;

// JSON of the records.
void to_json(OJson& j, const FunctionCall& v);
void from_json(const OJson& j, FunctionCall& v);
void to_json(OJson& j, const ToolCall& v);
void from_json(const OJson& j, ToolCall& v);
void to_json(OJson& j, const ReasoningItem& v);
void from_json(const OJson& j, ReasoningItem& v);
void to_json(OJson& j, const StreamDelta& v);
void from_json(const OJson& j, StreamDelta& v);
void to_json(OJson& j, const ChatUsage& v);
void from_json(const OJson& j, ChatUsage& v);
void to_json(OJson& j, const ChatCompletionChoice& v);
void from_json(const OJson& j, ChatCompletionChoice& v);
void to_json(OJson& j, const ChatCompletionResponse& v);
void from_json(const OJson& j, ChatCompletionResponse& v);
void to_json(OJson& j, const StreamedChatResponsePayload& v);
void from_json(const OJson& j, StreamedChatResponsePayload& v);

// A message's JSON; ErrContentExclusive when it has both a text and parts.
base::Result<OJson> MarshalChatMessage(const ChatMessage& m);
// "content" must be text or null.
base::Result<ChatMessage> UnmarshalChatMessage(const OJson& j);
// A finish reason's JSON: null for "" and "null", else the escaped string.
OJson FinishReasonJson(const FinishReason& r);

// One chunk from its JSON text.
base::Result<StreamedChatResponsePayload> DecodeStreamChunk(std::string_view text);

// Folds a chunk's tool-call deltas into the collected calls: a delta with an id starts a call, one
// without continues the last call's arguments (dropped when there is none). Returns the deltas' JSON.
std::string updateToolCalls(std::vector<ToolCall>& calls, const std::vector<std::shared_ptr<ToolCall>>& deltas);

// Reads "data:" lines of an OpenAI-style event stream into chunks, one at a time, until "[DONE]", the end
// of input or a line that does not decode (then a chunk carrying the error).
class StreamLineReader {
 public:
  // fill(buf, n): bytes read into buf, 0 at the end, or an error.
  using Source = std::function<base::Result<size_t>(char* buf, size_t n)>;
  explicit StreamLineReader(Source source) : source_(std::move(source)) {}
  // The next chunk; nullopt when the stream ended.
  std::optional<StreamedChatResponsePayload> Next();

 private:
  Source source_;
  std::string buf_;
  size_t off_ = 0;
  bool done_ = false;
};

// Collects chunks into one answer with one choice; `callback` (may be empty) sees each chunk that has a
// choice: its content, a legacy function call's JSON or its tool-call deltas' JSON.
base::Result<ChatCompletionResponse> CombineStreamingChatResponse(
    const base::Context& ctx, const std::function<std::optional<StreamedChatResponsePayload>()>& next,
    const StreamCallback& callback);

}  // namespace kemor::agent_graph::llms::openai::openaiclient
