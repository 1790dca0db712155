#pragma once
// Agent transcript records: messages, their parts and tool calls, and the tool error.
// Only the fields and JSON forms that the shared helpers read or write so far.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace kemor::agent_graph::definition {

struct ChatMessageImageURL {
  std::string URL;
  std::string Detail;
};

struct ChatMessagePart {
  std::string Type;  // "text", "image_url", ...
  std::string Text;
  std::shared_ptr<ChatMessageImageURL> ImageURL;  // absent for text parts
};

struct FunctionCall {
  std::string Name;
  std::string Arguments;  // JSON text
};

struct ToolCall {
  int64_t Index = 0;
  std::string ID;
  std::string Type;  // "function"
  FunctionCall Function;
  std::map<std::string, std::string> Extra;
  std::string CallID;
};

struct Message {
  std::string Role;  // "system", "user", "assistant" or "tool"
  std::string Content;
  std::vector<ChatMessagePart> MultiContent;
  std::vector<ToolCall> ToolCalls;
  std::string Name;  // the tool's name on a tool message
  std::string ReasoningContent;
};

// Transcripts share their messages: a change through one holder is seen by all.
using MessagePtr = std::shared_ptr<Message>;

// Keys "url", "detail" (left out when empty).
void to_json(nlohmann::ordered_json& j, const ChatMessageImageURL& v);
// Keys "type", "text", "image_url", each left out when empty.
void to_json(nlohmann::ordered_json& j, const ChatMessagePart& v);
// Keys "name", "arguments", each left out when empty.
void to_json(nlohmann::ordered_json& j, const FunctionCall& v);
// Keys "index" (left out when zero), "id", "type", "function", "extra" and "call_id" (both left out
// when empty).
void to_json(nlohmann::ordered_json& j, const ToolCall& v);
// Keys "role", "content", "contents", "tool_calls", "name", "response_meta" (an empty id and zero
// usage), "reasoning_content", "reasoning_content_signature" (empty); "contents", "tool_calls", "name"
// and "reasoning_content" left out when empty.
void to_json(nlohmann::ordered_json& j, const Message& v);

// A tool's error: a code ("INVALID_PARAMETER", "INTERNAL_ERROR", ...) and a message.
struct ToolError {
  std::string ErrorCode;
  std::string ErrorMsg;
  // "tool error code: <code>, msg: <message>"
  std::string Error() const;
};

// An error value carrying the tool error (found again with As<ToolError>()).
base::Error NewToolError(std::string code, std::string msg);

}  // namespace kemor::agent_graph::definition
