#pragma once
// Loopback fakes of the outside model services on TestHttpServer: an OpenAI-compatible service
// ("/chat/completions" and "/embeddings" under any prefix, so Azure deployment paths too) and the
// Anthropic Messages service ("/messages" and "/complete"). Each answers with the reply the test set
// last: a whole JSON body, a "data:" event stream, or an error body with a status. No key is checked.

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace kemor::testing {

class FakeOpenAIService {
 public:
  FakeOpenAIService();
  base::Status Start() { return server_.Start(); }
  std::string BaseUrl() const { return server_.BaseUrl(); }
  TestHttpServer& Server() { return server_; }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

  // Whole chat answers: one assistant choice with this text and usage.
  void ReplyText(const std::string& text, int promptTokens = 1, int completionTokens = 1);
  void ReplyChat(nlohmann::json body);
  // A streamed chat: each chunk as one "data:" line, then "data: [DONE]".
  void ReplyStream(const std::vector<nlohmann::json>& chunks);
  // A streamed chat of raw bytes (already framed).
  void ReplyStreamBytes(std::string bytes);
  // {"error":{"message","type"}} with this status, for chat and embeddings.
  void ReplyError(int status, const std::string& message, const std::string& type = "invalid_request_error");
  void ReplyEmbeddings(const std::vector<std::vector<float>>& vectors);

  // Stream chunks.
  static nlohmann::json ContentChunk(const std::string& content, const std::string& finishReason = "");
  static nlohmann::json UsageChunk(int promptTokens, int completionTokens);
  static nlohmann::json ToolCallChunk(const std::string& id, const std::string& name, const std::string& arguments);

 private:
  HttpReply Answer(const RecordedRequest& r);

  TestHttpServer server_;
  std::mutex mu_;
  HttpReply chat_;
  HttpReply embeddings_;
  std::optional<HttpReply> error_;
};

class FakeAnthropicService {
 public:
  FakeAnthropicService();
  base::Status Start() { return server_.Start(); }
  std::string BaseUrl() const { return server_.BaseUrl(); }
  // "127.0.0.1:<port>", the form the client compares with its bearer host.
  std::string HostPort() const;
  TestHttpServer& Server() { return server_; }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

  // A whole answer with these content blocks.
  void ReplyMessage(const nlohmann::json& content, const std::string& stopReason = "end_turn", int inputTokens = 1,
                    int outputTokens = 1);
  // A message stream: each event as "event: <type>" and "data: <json>".
  void ReplyEvents(const std::vector<nlohmann::json>& events);
  void ReplyStreamBytes(std::string bytes);
  void ReplyCompletion(const std::string& completion);
  void ReplyError(int status, const std::string& message, const std::string& type = "invalid_request_error");

  // Stream events.
  static nlohmann::json MessageStart(int inputTokens);
  static nlohmann::json TextBlockStart(int index);
  static nlohmann::json ToolUseBlockStart(int index, const std::string& id, const std::string& name);
  static nlohmann::json TextDelta(int index, const std::string& text);
  static nlohmann::json InputJsonDelta(int index, const std::string& partialJson);
  static nlohmann::json BlockStop(int index);
  static nlohmann::json MessageDelta(const std::string& stopReason, int outputTokens);
  static nlohmann::json MessageStop();
  // The event stream of one text answer made of these deltas.
  static std::vector<nlohmann::json> TextAnswer(const std::vector<std::string>& deltas, int inputTokens = 10,
                                                int outputTokens = 2);

 private:
  HttpReply Answer(const RecordedRequest& r);

  TestHttpServer server_;
  std::mutex mu_;
  HttpReply messages_;
  HttpReply complete_;
  std::optional<HttpReply> error_;
};

}  // namespace kemor::testing
