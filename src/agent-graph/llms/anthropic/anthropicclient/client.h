#pragma once
// The Anthropic Messages client: "/messages" (whole or as an event stream, each data line a JSON event
// whose "type" decides how the answer under construction changes) and the older "/complete" text call
// with its stream. Requests go out through the kit's HTTP Doer.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent-graph/llms/openai/openaiclient/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace kemor::agent_graph::llms::anthropic::anthropicclient {

using OJson = nlohmann::ordered_json;
using Doer = openai::openaiclient::Doer;
using StreamingFunc = std::function<base::Status(const base::Context&, std::string_view chunk)>;

inline constexpr const char* kDefaultBaseURL = "https://api.anthropic.com/v1";
inline constexpr const char* kDefaultModel = "claude-3-5-sonnet-20240620";
inline constexpr const char* kAPIVersion = "2023-06-01";

extern const base::Error ErrInvalidEventType;         // "invalid event type field type"
extern const base::Error ErrInvalidMessageField;      // "invalid message field type"
extern const base::Error ErrInvalidUsageField;        // "invalid usage field type"
extern const base::Error ErrInvalidIndexField;        // "invalid index field type"
extern const base::Error ErrInvalidDeltaField;        // "invalid delta field type"
extern const base::Error ErrInvalidDeltaTypeField;    // "invalid delta type field type"
extern const base::Error ErrInvalidDeltaTextField;    // "invalid delta text field type"
extern const base::Error ErrContentIndexOutOfRange;   // "content index out of range"
extern const base::Error ErrFailedCastToTextContent;  // "failed to cast content to TextContent"
extern const base::Error ErrInvalidFieldType;         // "invalid field type"

// A content block of a message.
class Content {
 public:
  virtual ~Content() = default;
  virtual std::string GetType() const = 0;
};

struct TextContent final : Content {
  std::string Type = "text";
  std::string Text;
  TextContent() = default;
  TextContent(std::string type, std::string text) : Type(std::move(type)), Text(std::move(text)) {}
  std::string GetType() const override { return Type; }
};

struct ImageContent final : Content {
  std::string Type = "image";
  std::shared_ptr<OJson> Source;  // a map, written as given
  std::string GetType() const override { return Type; }
};

struct ToolUseContent final : Content {
  std::string Type = "tool_use";
  std::string ID;
  std::string Name;
  std::shared_ptr<OJson> Input;  // a JSON object
  std::string GetType() const override { return Type; }
};

struct ToolResultContent final : Content {
  std::string Type = "tool_result";
  std::string ToolUseID;
  std::string Content;
  std::string GetType() const override { return Type; }
};

using ContentPtr = std::shared_ptr<anthropicclient::Content>;

struct ChatMessage {
  std::string Role;
  std::variant<std::string, std::vector<ContentPtr>> Content;  // a text or a list of blocks
};

struct Tool {
  std::string Name;
  std::string Description;
  std::shared_ptr<OJson> InputSchema;  // left out when null
};

struct MessageRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  std::string System;
  double Temperature = 0;
  int64_t MaxTokens = 0;
  double TopP = 0;
  std::vector<Tool> Tools;
  std::vector<std::string> StopWords;
  bool Stream = false;
  anthropicclient::StreamingFunc StreamingFunc;  // called with each text delta, in the stream's reader task
};

struct Usage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
};

struct MessageResponsePayload {
  std::vector<ContentPtr> Content;
  std::string ID;
  std::string Model;
  std::string Role;
  std::string StopReason;
  std::string StopSequence;
  std::string Type;
  anthropicclient::Usage Usage;
};

struct CompletionRequest {
  std::string Model;
  std::string Prompt;
  double Temperature = 0;
  int64_t MaxTokens = 0;
  std::vector<std::string> StopWords;
  double TopP = 0;
  bool Stream = false;
  bool DisableParallelToolUse = false;  // kept, never sent
  anthropicclient::StreamingFunc StreamingFunc;
};

struct CompletionResponsePayload {
  std::string Completion;
  std::string LogID;
  std::string Model;
  std::string Stop;
  std::string StopReason;
};

struct Completion {
  std::string Text;
};

// JSON of the wire records.
base::Result<OJson> MarshalContent(const anthropicclient::Content& c);
base::Result<OJson> MarshalMessageRequest(const MessageRequest& r);
base::Result<MessageResponsePayload> ParseMessageResponse(const OJson& j);

class Client;
using Option = std::function<base::Status(Client&)>;

Option WithHTTPClient(std::shared_ptr<Doer> doer);
Option WithLegacyTextCompletionsAPI();
Option WithAnthropicBetaHeader(std::string value);
// The gateway ("host:port") to which the key goes as a bearer token instead of "x-api-key".
Option WithBearerHost(std::string hostPort);

class Client {
 public:
  std::string Model;
  bool UseLegacyTextCompletionsAPI = false;

  const std::string& baseURL() const { return baseURL_; }

  // Null when a stream ended without a finished message.
  base::Result<std::shared_ptr<MessageResponsePayload>> CreateMessage(const base::Context& ctx, MessageRequest req) const;
  base::Result<Completion> CreateCompletion(const base::Context& ctx, CompletionRequest req) const;

  void setHeaders(common::remoting::client::Request& req) const;

 private:
  friend base::Result<std::shared_ptr<Client>> New(std::string token, std::string model, std::string baseURL,
                                                   std::vector<Option> opts);
  friend Option WithHTTPClient(std::shared_ptr<Doer> doer);
  friend Option WithAnthropicBetaHeader(std::string value);
  friend Option WithBearerHost(std::string hostPort);
  Client() = default;
  base::Result<openai::openaiclient::HTTPResponse> do_(const base::Context& ctx, std::string_view path, std::string body) const;

  std::string token_;
  std::string baseURL_;
  std::shared_ptr<Doer> httpClient_;
  std::string anthropicBetaHeader_;
  std::string bearerHost_;
};

// Drops one trailing "/" from baseURL (empty: the vendor's endpoint), then runs the options in order.
base::Result<std::shared_ptr<Client>> New(std::string token, std::string model, std::string baseURL,
                                          std::vector<Option> opts = {});

// The answer under construction of a message stream and the events applied to it.
class MessageStreamState {
 public:
  // Applies one event. `result` is set by "message_stop"; `eventError` by an "error" event (the
  // stream goes on); a returned error ends the stream.
  base::Status Apply(const base::Context& ctx, const OJson& event, const anthropicclient::StreamingFunc& fn,
                     std::shared_ptr<MessageResponsePayload>& result, std::optional<base::Error>& eventError);
  const MessageResponsePayload& Answer() const { return answer_; }

 private:
  base::Status FinishToolInputs();

  MessageResponsePayload answer_;
  std::vector<std::string> toolInput_;  // joined input_json_delta pieces, per block index
};

}  // namespace kemor::agent_graph::llms::anthropic::anthropicclient
