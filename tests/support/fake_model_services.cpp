#include "support/fake_model_services.h"

#include <utility>

namespace kemor::testing {

using nlohmann::json;

namespace {

HttpReply ErrorReply(int status, const std::string& message, const std::string& type) {
  return HttpReply::Json(json{{"type", "error"}, {"error", {{"message", message}, {"type", type}}}}, status);
}

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

FakeOpenAIService::FakeOpenAIService() {
  ReplyText("ok");
  ReplyEmbeddings({});
  server_.RoutePrefix("POST", "/", [this](const RecordedRequest& r) { return Answer(r); });
}

HttpReply FakeOpenAIService::Answer(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (error_) return *error_;
  if (EndsWith(r.path, "/chat/completions")) return chat_;
  if (EndsWith(r.path, "/embeddings")) return embeddings_;
  return HttpReply::NotFound();
}

void FakeOpenAIService::ReplyText(const std::string& text, int promptTokens, int completionTokens) {
  ReplyChat(json{{"id", "chatcmpl-fake"},
                 {"object", "chat.completion"},
                 {"model", "fake-model"},
                 {"choices", json::array({{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", text}}},
                                           {"finish_reason", "stop"}}})},
                 {"usage",
                  {{"prompt_tokens", promptTokens},
                   {"completion_tokens", completionTokens},
                   {"total_tokens", promptTokens + completionTokens}}}});
}

void FakeOpenAIService::ReplyChat(json body) {
  std::lock_guard lock(mu_);
  error_.reset();
  chat_ = HttpReply::Json(body);
}

void FakeOpenAIService::ReplyStream(const std::vector<json>& chunks) {
  std::string bytes;
  for (const auto& c : chunks) bytes += "data: " + c.dump() + "\n\n";
  bytes += "data: [DONE]\n\n";
  ReplyStreamBytes(std::move(bytes));
}

void FakeOpenAIService::ReplyStreamBytes(std::string bytes) {
  SseScript script;
  script.Header("Content-Type", "text/event-stream");
  script.Raw(std::move(bytes));
  std::lock_guard lock(mu_);
  error_.reset();
  chat_ = HttpReply::Events(std::move(script));
}

void FakeOpenAIService::ReplyError(int status, const std::string& message, const std::string& type) {
  std::lock_guard lock(mu_);
  error_ = ErrorReply(status, message, type);
}

void FakeOpenAIService::ReplyEmbeddings(const std::vector<std::vector<float>>& vectors) {
  json data = json::array();
  for (size_t i = 0; i < vectors.size(); ++i) {
    data.push_back({{"object", "embedding"}, {"embedding", vectors[i]}, {"index", i}});
  }
  std::lock_guard lock(mu_);
  error_.reset();
  embeddings_ = HttpReply::Json(
      json{{"object", "list"}, {"data", data}, {"model", "fake-embed"}, {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}});
}

json FakeOpenAIService::ContentChunk(const std::string& content, const std::string& finishReason) {
  json choice{{"index", 0}, {"delta", json::object()}};
  if (!content.empty()) choice["delta"]["content"] = content;
  choice["finish_reason"] = finishReason.empty() ? json() : json(finishReason);
  return json{{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"choices", json::array({choice})}};
}

json FakeOpenAIService::UsageChunk(int promptTokens, int completionTokens) {
  return json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"choices", json::array()},
              {"usage",
               {{"prompt_tokens", promptTokens},
                {"completion_tokens", completionTokens},
                {"total_tokens", promptTokens + completionTokens}}}};
}

json FakeOpenAIService::ToolCallChunk(const std::string& id, const std::string& name, const std::string& arguments) {
  json call{{"index", 0}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
  if (!id.empty()) call["id"] = id;
  return json{{"id", "chatcmpl-fake"},
              {"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}};
}

FakeAnthropicService::FakeAnthropicService() {
  ReplyMessage(json::array({{{"type", "text"}, {"text", "ok"}}}));
  ReplyCompletion("ok");
  server_.RoutePrefix("POST", "/", [this](const RecordedRequest& r) { return Answer(r); });
}

std::string FakeAnthropicService::HostPort() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

HttpReply FakeAnthropicService::Answer(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  if (error_) return *error_;
  if (EndsWith(r.path, "/messages")) return messages_;
  if (EndsWith(r.path, "/complete")) return complete_;
  return HttpReply::NotFound();
}

void FakeAnthropicService::ReplyMessage(const json& content, const std::string& stopReason, int inputTokens,
                                        int outputTokens) {
  std::lock_guard lock(mu_);
  error_.reset();
  messages_ = HttpReply::Json(json{{"id", "msg_fake"},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"model", "claude-fake"},
                                   {"content", content},
                                   {"stop_reason", stopReason},
                                   {"stop_sequence", nullptr},
                                   {"usage", {{"input_tokens", inputTokens}, {"output_tokens", outputTokens}}}});
}

void FakeAnthropicService::ReplyEvents(const std::vector<json>& events) {
  std::string bytes;
  for (const auto& e : events) {
    auto type = e.find("type");
    bytes += "event: " + (type != e.end() && type->is_string() ? type->get<std::string>() : std::string("unknown"));
    bytes += "\ndata: " + e.dump() + "\n\n";
  }
  ReplyStreamBytes(std::move(bytes));
}

void FakeAnthropicService::ReplyStreamBytes(std::string bytes) {
  SseScript script;
  script.Header("Content-Type", "text/event-stream");
  script.Raw(std::move(bytes));
  std::lock_guard lock(mu_);
  error_.reset();
  messages_ = HttpReply::Events(script);
  complete_ = HttpReply::Events(std::move(script));
}

void FakeAnthropicService::ReplyCompletion(const std::string& completion) {
  std::lock_guard lock(mu_);
  error_.reset();
  complete_ = HttpReply::Json(json{{"completion", completion}, {"stop_reason", "stop_sequence"}, {"model", "claude-fake"}});
}

void FakeAnthropicService::ReplyError(int status, const std::string& message, const std::string& type) {
  std::lock_guard lock(mu_);
  error_ = ErrorReply(status, message, type);
}

json FakeAnthropicService::MessageStart(int inputTokens) {
  return json{{"type", "message_start"},
              {"message",
               {{"id", "msg_fake"},
                {"type", "message"},
                {"role", "assistant"},
                {"model", "claude-fake"},
                {"content", json::array()},
                {"usage", {{"input_tokens", inputTokens}, {"output_tokens", 1}}}}}};
}

json FakeAnthropicService::TextBlockStart(int index) {
  return json{{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}};
}

json FakeAnthropicService::ToolUseBlockStart(int index, const std::string& id, const std::string& name) {
  return json{{"type", "content_block_start"},
              {"index", index},
              {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}}}};
}

json FakeAnthropicService::TextDelta(int index, const std::string& text) {
  return json{{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
}

json FakeAnthropicService::InputJsonDelta(int index, const std::string& partialJson) {
  return json{{"type", "content_block_delta"},
              {"index", index},
              {"delta", {{"type", "input_json_delta"}, {"partial_json", partialJson}}}};
}

json FakeAnthropicService::BlockStop(int index) { return json{{"type", "content_block_stop"}, {"index", index}}; }

json FakeAnthropicService::MessageDelta(const std::string& stopReason, int outputTokens) {
  return json{{"type", "message_delta"},
              {"delta", {{"stop_reason", stopReason}, {"stop_sequence", nullptr}}},
              {"usage", {{"output_tokens", outputTokens}}}};
}

json FakeAnthropicService::MessageStop() { return json{{"type", "message_stop"}}; }

std::vector<json> FakeAnthropicService::TextAnswer(const std::vector<std::string>& deltas, int inputTokens, int outputTokens) {
  std::vector<json> events{MessageStart(inputTokens), TextBlockStart(0)};
  for (const auto& d : deltas) events.push_back(TextDelta(0, d));
  events.push_back(BlockStop(0));
  events.push_back(MessageDelta("end_turn", outputTokens));
  events.push_back(MessageStop());
  return events;
}

}  // namespace kemor::testing
