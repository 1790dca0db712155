#pragma once
// temporary: replaced by the real package.
// The OpenAI-compatible client's records that streamed model answers decode into.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kemor::agent_graph {

struct FunctionCall {
  std::string name;
  std::string arguments;
};

struct ToolCall {
  std::optional<int64_t> index;  // position of the call in a streamed answer
  std::string id;
  std::string type;
  FunctionCall function;
  std::string call_id;
};

struct ChatUsage {
  int64_t prompt_tokens = 0;
  int64_t completion_tokens = 0;
  int64_t total_tokens = 0;
  int64_t reasoning_tokens = 0;  // completion_tokens_details.reasoning_tokens
  int64_t cached_tokens = 0;     // prompt_tokens_details.cached_tokens
};

struct StreamDelta {
  std::string role;
  std::string content;
  std::optional<FunctionCall> function_call;
  std::vector<ToolCall> tool_calls;
  std::string reasoning_content;
};

struct StreamChoice {
  int64_t index = 0;
  StreamDelta delta;
  std::string finish_reason;
};

struct StreamChunk {
  std::string id;
  int64_t created = 0;
  std::string model;
  std::string object;
  std::vector<StreamChoice> choices;
  std::string system_fingerprint;
  std::optional<ChatUsage> usage;
};

// Plain JSON decoding; unknown keys are ignored. Throws nlohmann exceptions on wrong types.
StreamChunk ParseStreamChunk(const std::string& text);

void to_json(nlohmann::ordered_json& j, const ToolCall& t);
void to_json(nlohmann::ordered_json& j, const ChatUsage& u);

}  // namespace kemor::agent_graph
