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
#include "util/record.h"

namespace kemor::definition {

struct ChatHistoryItem {
  std::string chat_task;                     // optional
  std::optional<Json> chat_context;          // optional
  std::string chat_answer;                   // optional
  std::string task_definition_type;          // optional
  KEMOR_FIELDS(io.opt("chat_task", s.chat_task); io.members("chat_context", s.chat_context);
               io.opt("chat_answer", s.chat_answer); io.opt("task_definition_type", s.task_definition_type);)
};
KEMOR_RECORD(ChatHistoryItem);

struct AgentPromptHistoryItem {
  std::string user;
  std::string bot;
  std::vector<std::string> userImageUrls;    // optional
  KEMOR_FIELDS(io("user", s.user); io("bot", s.bot); io.opt("userImageUrls", s.userImageUrls);)
};
KEMOR_RECORD(AgentPromptHistoryItem);

struct PatchItem {
  std::string action;
  int64_t position = 0;  // optional
  std::string content;   // optional
  std::string name;      // optional
  KEMOR_FIELDS(io("action", s.action); io.opt("position", s.position); io.opt("content", s.content);
               io.opt("name", s.name);)
};
KEMOR_RECORD(PatchItem);
using Patches = std::map<std::string, std::vector<PatchItem>>;

struct CustomModelConfig {
  std::string provider;
  std::string model;
  std::map<std::string, std::string> parameters;
  bool is_vl = false;
  bool is_reasoning = false;
  int64_t max_input_tokens = 0;
  KEMOR_FIELDS(io("provider", s.provider); io("model", s.model); io.list("parameters", s.parameters);
               io("is_vl", s.is_vl); io("is_reasoning", s.is_reasoning); io("max_input_tokens", s.max_input_tokens);)
};
KEMOR_RECORD(CustomModelConfig);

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
  Patches patches;                                     // optional
  std::optional<Json> metadata;                        // optional
  BusinessInfo business;                               // always written
  std::optional<CustomModelConfig> custom_model;       // optional
  KEMOR_FIELDS(io("request_id", s.request_id); io("request_set_id", s.request_set_id);
               io("chat_record_id", s.chat_record_id); io("stream", s.stream); io.opt("chat_task", s.chat_task);
               io.opt("chat_context", s.chat_context); io("image_urls", s.image_urls);
               io.opt("chat_history", s.chat_history); io.opt("prompt_history", s.prompt_history);
               io("is_reply", s.is_reply); io("is_retry", s.is_retry); io("session_id", s.session_id);
               io("code_language", s.code_language); io("source", s.source); io.opt("version", s.version);
               io("chat_prompt", s.chat_prompt); io.opt("custom_system_role_content", s.custom_system_role_content);
               io.opt("system_role_content", s.system_role_content); io("parameters", s.parameters);
               io("morvu_user_type", s.UserType); io.opt("task_definition_type", s.task_definition_type);
               io.opt("session_type", s.session_type); io.opt("agent_id", s.agent_id); io.opt("task_id", s.task_id);
               io("model_config", s.model_config); io.opt("messages", s.messages); io.opt("tools", s.tools);
               io.opt("mode", s.mode); io.opt("passkey", s.passkey); io.opt("line_up_type", s.line_up_type);
               io.opt("line_up_id", s.line_up_id); io.opt("patches", s.patches); io.opt("metadata", s.metadata);
               io("business", s.business); io.opt("custom_model", s.custom_model);)
};
KEMOR_RECORD(RemoteChatAsk);

struct LlmUsage {
  int64_t total_tokens = 0;
  int64_t output_tokens = 0;
  int64_t input_tokens = 0;
  double first_token_time = 0;
  double total_time = 0;
  KEMOR_FIELDS(io("total_tokens", s.total_tokens); io("output_tokens", s.output_tokens);
               io("input_tokens", s.input_tokens); io("first_token_time", s.first_token_time);
               io("total_time", s.total_time);)
};
KEMOR_RECORD(LlmUsage);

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
  KEMOR_FIELDS(io("headers", s.headers); io("body", s.body); io("statusCodeValue", s.statusCodeValue);
               io("statusCode", s.statusCode);)
};
KEMOR_RECORD(ChatResponse);
// One streamed event's data as its wrapper; an error for text that is not a JSON object of that shape.
base::Result<ChatResponse> DecodeChatResponse(std::string_view data);

// The question without its "{{useContext:...}}" markers.
std::string ReplaceAllContextInfo(const std::string& question);

// Invalid UTF-8 bytes become U+FFFD; a U+FFFD at the very end (a cut character) is dropped.
std::string SanitizeStreamText(const std::string& text);

}  // namespace kemor::definition
