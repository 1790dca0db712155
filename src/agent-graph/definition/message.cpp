#include "agent-graph/definition/message.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace kemor::agent_graph::definition {

void to_json(nlohmann::ordered_json& j, const ChatMessageImageURL& v) {
  j = nlohmann::ordered_json::object();
  if (!v.URL.empty()) j["url"] = v.URL;
  if (!v.Detail.empty()) j["detail"] = v.Detail;
}

void to_json(nlohmann::ordered_json& j, const ChatMessagePart& v) {
  j = nlohmann::ordered_json::object();
  if (!v.Type.empty()) j["type"] = v.Type;
  if (!v.Text.empty()) j["text"] = v.Text;
  if (v.ImageURL) j["image_url"] = *v.ImageURL;
}

void to_json(nlohmann::ordered_json& j, const FunctionCall& v) {
  j = nlohmann::ordered_json::object();
  if (!v.Name.empty()) j["name"] = v.Name;
  if (!v.Arguments.empty()) j["arguments"] = v.Arguments;
}

void to_json(nlohmann::ordered_json& j, const ToolCall& v) {
  j = nlohmann::ordered_json::object();
  if (v.Index != 0) j["index"] = v.Index;
  j["id"] = v.ID;
  j["type"] = v.Type;
  j["function"] = v.Function;
  if (!v.Extra.empty()) j["extra"] = v.Extra;
  if (!v.CallID.empty()) j["call_id"] = v.CallID;
}

void to_json(nlohmann::ordered_json& j, const Message& v) {
  j = nlohmann::ordered_json::object();
  j["role"] = v.Role;
  j["content"] = v.Content;
  if (!v.MultiContent.empty()) j["contents"] = v.MultiContent;
  if (!v.ToolCalls.empty()) j["tool_calls"] = v.ToolCalls;
  if (!v.Name.empty()) j["name"] = v.Name;
  j["response_meta"] = nlohmann::ordered_json::parse(
      R"({"id":"","usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,)"
      R"("completion_tokens_details":{"reasoning_tokens":0},"prompt_tokens_details":{"cached_tokens":0}}})");
  if (!v.ReasoningContent.empty()) j["reasoning_content"] = v.ReasoningContent;
  j["reasoning_content_signature"] = "";
}

std::string ToolError::Error() const { return fmt::format("tool error code: {}, msg: {}", ErrorCode, ErrorMsg); }

base::Error NewToolError(std::string code, std::string msg) {
  ToolError te{std::move(code), std::move(msg)};
  std::string text = te.Error();
  return base::Error::WithPayload(std::move(te), std::move(text));
}

}  // namespace kemor::agent_graph::definition
