#pragma once
// Agent transcript records: one message with its parts, tool calls and response metadata, and the
// tool error. Messages are stored and counted as JSON, so the keys written below are a format.
// Free per-message data ("extra") is held as JSON values, since it is written with the message.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace kemor::agent_graph::definition {

using Json = nlohmann::ordered_json;
using JsonMap = std::map<std::string, Json>;

using RoleType = std::string;
inline constexpr const char* kRoleUser = "user";
inline constexpr const char* kRoleAssistant = "assistant";
inline constexpr const char* kRoleSystem = "system";
inline constexpr const char* kRoleTool = "tool";

using ChatMessagePartType = std::string;
inline constexpr const char* kPartTypeText = "text";
inline constexpr const char* kPartTypeImageURL = "image_url";

using ImageURLDetail = std::string;

// Every key left out when empty.
struct ChatMessageImageURL {
  std::string URL;  // an address, or "data:<mime>;base64,<text>"
  std::string URI;
  ImageURLDetail Detail;
  std::string MIMEType;
  JsonMap Extra;
};

struct ChatMessagePart {
  ChatMessagePartType Type;  // "text" or "image_url"
  std::string Text;
  std::shared_ptr<ChatMessageImageURL> ImageURL;  // absent for text parts
};

struct FunctionCall {
  std::string Name;
  std::string Arguments;  // JSON text, exactly as the model produced it
};

struct ToolCall {
  int64_t Index = 0;  // position in a streamed answer; "index" left out when 0
  std::string ID;
  std::string Type;  // "function"
  FunctionCall Function;
  JsonMap Extra;       // run-time data of the call (confirmation state, ...)
  std::string CallID;  // a second id some model services give a call
};

struct CompletionTokensDetails {
  int64_t ReasoningTokens = 0;
};

struct PromptTokensDetails {
  int64_t CachedTokens = 0;
};

// All keys always written.
struct UsageMeta {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  definition::CompletionTokensDetails CompletionTokensDetails;
  definition::PromptTokensDetails PromptTokensDetails;
};

struct ResponseMeta {
  std::string ID;            // always written
  std::string FinishReason;  // left out when empty
  UsageMeta Usage;           // always written
};

// Opaque values of the model service, passed back unchanged.
struct ReasoningItem {
  std::string ID;
  std::string EncryptedContent;
};

// One transcript entry.
struct Message {
  RoleType Role;
  std::string Content;  // always written
  std::vector<ChatMessagePart> MultiContent;
  std::vector<ToolCall> ToolCalls;
  std::string Name;        // the answering tool's name on a tool message
  std::string ToolCallID;  // the ID of the call a tool message answers
  definition::ResponseMeta ResponseMeta;
  JsonMap Extra;
  std::string ReasoningContent;
  std::string ReasoningContentSignature;  // always written
  std::shared_ptr<definition::ReasoningItem> ReasoningItem;
  std::string ToolCallCallID;  // the CallID of the call a tool message answers
};

// Transcripts share their messages: a change through one holder is seen by all.
using MessagePtr = std::shared_ptr<Message>;

// Writers: keys in field order, "omitted when empty" keys left out when empty, nested records
// always written. Readers: keys matched exactly, then ignoring letter case; missing keys keep the
// field's zero value; a value of the wrong type throws nlohmann::json::exception.
void to_json(Json& j, const ChatMessageImageURL& v);
void from_json(const Json& j, ChatMessageImageURL& v);
void to_json(Json& j, const ChatMessagePart& v);
void from_json(const Json& j, ChatMessagePart& v);
void to_json(Json& j, const FunctionCall& v);
void from_json(const Json& j, FunctionCall& v);
void to_json(Json& j, const ToolCall& v);
void from_json(const Json& j, ToolCall& v);
void to_json(Json& j, const UsageMeta& v);
void from_json(const Json& j, UsageMeta& v);
void to_json(Json& j, const ResponseMeta& v);
void from_json(const Json& j, ResponseMeta& v);
void to_json(Json& j, const ReasoningItem& v);
void from_json(const Json& j, ReasoningItem& v);
void to_json(Json& j, const Message& v);
void from_json(const Json& j, Message& v);

// A message's JSON text, and one read back from text; errors instead of exceptions.
base::Result<std::string> MarshalMessage(const Message& m);
base::Result<Message> UnmarshalMessage(std::string_view text);

// A tool's error: a code ("INVALID_PARAMETER", "INTERNAL_ERROR", ...) and a message.
using ToolErrorCode = std::string;
inline constexpr const char* kToolErrInvalidParameter = "INVALID_PARAMETER";
inline constexpr const char* kToolErrInternalError = "INTERNAL_ERROR";

struct ToolError {
  ToolErrorCode ErrorCode;
  std::string ErrorMsg;
  // "tool error code: <code>, msg: <message>"
  std::string Error() const;
};

// An error value carrying the tool error (found again, also through wrapping, with As<ToolError>()).
base::Error NewToolError(std::string code, std::string msg);

}  // namespace kemor::agent_graph::definition
