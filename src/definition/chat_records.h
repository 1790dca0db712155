#pragma once
// Records of one chat turn that travel to and from the model service: the request body, the reply
// body and how its text is read, and the event wrapper of streamed replies.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/model_config.h"
#include "base/result.h"
#include "definition/records.h"

namespace kemor::definition {

struct ChatHistoryItem {
  std::string chat_task;                     // optional
  std::optional<Json> chat_context;          // optional
  std::string chat_answer;                   // optional
  std::string task_definition_type;          // optional
};

struct AgentPromptHistoryItem {
  std::string user;
  std::string bot;
  std::vector<std::string> userImageUrls;    // optional
};

struct PatchItem {
  std::string action;
  int64_t position = 0;  // optional
  std::string content;   // optional
  std::string name;      // optional
};
using Patches = std::map<std::string, std::vector<PatchItem>>;

struct CustomModelConfig {
  std::string provider;
  std::string model;
  std::map<std::string, std::string> parameters;
  bool is_vl = false;
  bool is_reasoning = false;
  int64_t max_input_tokens = 0;
};

// The request body of a model call.
struct RemoteChatAsk {
  std::string request_id;
  std::string request_set_id;
  std::string chat_record_id;
  bool stream = false;
  std::string chat_task;                               // optional
  std::optional<Json> chat_context;                    // optional
  std::vector<std::string> image_urls;
  std::vector<ChatHistoryItem> chat_history;           // optional
  std::vector<AgentPromptHistoryItem> prompt_history;  // optional
  bool is_reply = false;
  bool is_retry = false;
  std::string session_id;
  std::string code_language;
  int64_t source = 0;
  std::string version;                                 // optional
  std::string chat_prompt;
  std::string custom_system_role_content;              // optional
  std::string system_role_content;                     // optional
  std::map<std::string, Json> parameters;
  std::string UserType;                                // "morvu_user_type"
  std::string task_definition_type;                    // optional
  std::string session_type;                            // optional
  std::string agent_id;                                // optional
  std::string task_id;                                 // optional
  agent::ModelConfig model_config;
  std::vector<Json> messages;                          // optional: the agent transcript
  std::vector<Json> tools;                             // optional: tool schemas
  std::string mode;                                    // optional
  std::string passkey;                                 // optional
  std::string line_up_type;                            // optional
  std::string line_up_id;                              // optional
  std::optional<Patches> patches;                      // optional
  std::optional<Json> metadata;                        // optional
  BusinessInfo business;                               // always written
  std::optional<CustomModelConfig> custom_model;       // optional
};

struct LlmUsage {
  int64_t total_tokens = 0;
  int64_t output_tokens = 0;
  int64_t input_tokens = 0;
  double first_token_time = 0;
  double total_time = 0;
};

struct OpenAIOutputMessageContent {
  std::string text;
};

struct OpenAIOutputMessage {
  Json content;  // a text, a list of OpenAIOutputMessageContent, or null
  std::string reasoning_content;
  std::string role;
};

struct OpenAIOutputChoice {
  OpenAIOutputMessage message;
  std::string finish_reason;
};

struct OpenAIOutput {
  std::vector<OpenAIOutputChoice> choices;
};

struct ObsoleteOutput {
  std::string finish_reason;
  std::string text;
  std::string reasoning_text;
};

// A reply body of the model service.
struct ChatBody {
  Json output;
  LlmUsage usage;
  std::string request_id;
  // Decoded output (in memory only): one of the two forms, or none.
  std::optional<OpenAIOutput> openai;
  std::optional<ObsoleteOutput> obsolete;

  std::string GetOutputText() const;
  std::string GetReasoningText() const;
};

base::Result<ChatBody> NewChatBody(const std::string& body);

// The event wrapper of streamed replies.
struct ChatResponse {
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
  int64_t statusCodeValue = 0;
  std::string statusCode;
};

// The question without its "{{useContext:...}}" markers.
std::string ReplaceAllContextInfo(const std::string& question);

// Invalid UTF-8 bytes become U+FFFD; a U+FFFD at the very end (a cut character) is dropped.
std::string SanitizeStreamText(const std::string& text);

void to_json(Json& j, const ChatHistoryItem& v);
void from_json(const Json& j, ChatHistoryItem& v);
void to_json(Json& j, const AgentPromptHistoryItem& v);
void from_json(const Json& j, AgentPromptHistoryItem& v);
void to_json(Json& j, const PatchItem& v);
void from_json(const Json& j, PatchItem& v);
void to_json(Json& j, const CustomModelConfig& v);
void from_json(const Json& j, CustomModelConfig& v);
void to_json(Json& j, const RemoteChatAsk& v);
void from_json(const Json& j, RemoteChatAsk& v);
void to_json(Json& j, const LlmUsage& v);
void from_json(const Json& j, LlmUsage& v);
void to_json(Json& j, const ChatResponse& v);
void from_json(const Json& j, ChatResponse& v);

}  // namespace kemor::definition
