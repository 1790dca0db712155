#pragma once
// The vendor-neutral chat-model interface the kit's model adapters implement, its per-call options, the
// response records and the multi-part request message with its content parts.

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent-graph/definition/message.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::llms {

using ChatMessageType = std::string;
inline constexpr const char* kChatMessageTypeAI = "ai";
inline constexpr const char* kChatMessageTypeHuman = "human";
inline constexpr const char* kChatMessageTypeSystem = "system";
inline constexpr const char* kChatMessageTypeGeneric = "generic";
inline constexpr const char* kChatMessageTypeTool = "tool";
inline constexpr const char* kChatMessageTypeFunction = "function";

struct TextContent {
  std::string Text;
};
struct ImageURLContent {
  std::string URL;
  std::string Detail;  // left out when empty
};
struct BinaryContent {
  std::string MIMEType;
  std::string Data;  // raw bytes
};
struct FunctionCall {
  std::string Name;
  std::string Arguments;  // JSON text
};
struct ToolCall {
  std::string ID;
  std::string Type;
  std::shared_ptr<llms::FunctionCall> FunctionCall;  // left out when null
};
struct ToolCallResponse {
  std::string ToolCallID;
  std::string Name;
  std::string Content;
};

// The closed set of content parts.
using ContentPart = std::variant<TextContent, ImageURLContent, BinaryContent, ToolCall, ToolCallResponse>;

// The text form of a part: the text, the URL, a data URL; empty for tool calls and responses.
std::string PartText(const ContentPart& part);

// Each part's own JSON form (object keys sorted), and the strict readers of each form.
base::Result<nlohmann::json> MarshalPart(const ContentPart& part);
base::Result<TextContent> ReadTextContent(const nlohmann::json& j);
base::Result<ImageURLContent> ReadImageURLContent(const nlohmann::json& j);
base::Result<BinaryContent> ReadBinaryContent(const nlohmann::json& j);
base::Result<ToolCall> ReadToolCall(const nlohmann::json& j);
base::Result<ToolCallResponse> ReadToolCallResponse(const nlohmann::json& j);

struct MessageContent {
  ChatMessageType Role;
  std::vector<ContentPart> Parts;
};

// One text part: {"role","text"}; otherwise {"role","parts"}.
base::Result<nlohmann::json> MarshalMessageContent(const MessageContent& m);
base::Result<MessageContent> UnmarshalMessageContent(const nlohmann::json& j);

struct FunctionDefinition {
  std::string Name;
  std::string Description;
  definition::Json Parameters;  // a JSON schema; left out when null
  bool Strict = false;          // left out when false
};
struct Tool {
  std::string Type;
  std::shared_ptr<FunctionDefinition> Function;  // left out when null
};
using FunctionCallBehavior = std::string;

using StreamingFunction = std::function<base::Status(const base::Context&, std::string_view chunk)>;

struct CallOptions {
  std::string Model;
  int64_t CandidateCount = 0;
  int64_t MaxTokens = 0;
  double Temperature = 0;
  std::vector<std::string> StopWords;
  StreamingFunction StreamingFunc;  // not serialised
  int64_t TopK = 0;
  double TopP = 0;
  int64_t Seed = 0;
  int64_t MinLength = 0;
  int64_t MaxLength = 0;
  int64_t N = 0;
  double RepetitionPenalty = 0;
  double FrequencyPenalty = 0;
  double PresencePenalty = 0;
  bool JSONMode = false;
  std::vector<Tool> Tools;
  definition::Json ToolChoice;
  std::vector<FunctionDefinition> Functions;
  llms::FunctionCallBehavior FunctionCallBehavior;
  std::map<std::string, definition::Json> Metadata;
  std::string ResponseMIMEType;
  bool DisableParallelToolUse = false;
  bool ParallelToolCalls = false;
};
using CallOption = std::function<void(CallOptions&)>;

void to_json(nlohmann::ordered_json& j, const FunctionDefinition& v);
void to_json(nlohmann::ordered_json& j, const Tool& v);
void to_json(nlohmann::ordered_json& j, const CallOptions& v);

struct ContentChoice {
  std::string Content;
  std::string StopReason;
  std::map<std::string, std::any> GenerationInfo;
  std::shared_ptr<llms::FunctionCall> FuncCall;
  std::vector<ToolCall> ToolCalls;
};
struct ContentResponse {
  std::vector<std::shared_ptr<ContentChoice>> Choices;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual base::Result<std::string> Call(const base::Context& ctx, const std::string& prompt,
                                         const std::vector<CallOption>& options = {}) = 0;
  virtual base::Result<definition::MessagePtr> Generate(const base::Context& ctx,
                                                        const std::vector<definition::MessagePtr>& messages,
                                                        const std::vector<CallOption>& options = {}) = 0;
  virtual base::Result<std::shared_ptr<ContentResponse>> GenerateContent(const base::Context& ctx,
                                                                         const std::vector<MessageContent>& messages,
                                                                         const std::vector<CallOption>& options = {}) = 0;
};

// One human text message; the first choice's content. "empty response from model" without choices.
base::Result<std::string> GenerateFromSinglePrompt(const base::Context& ctx, Model& model, const std::string& prompt,
                                                   const std::vector<CallOption>& options = {});

}  // namespace kemor::agent_graph::llms
