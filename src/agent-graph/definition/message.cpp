#include "agent-graph/definition/message.h"

#include <fmt/format.h>

#include <cctype>
#include <string_view>

namespace kemor::agent_graph::definition {
namespace {

// The member named `key`: exact match first, then ignoring letter case; null when absent.
const Json* FindMessageKey(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  if (auto it = j.find(key); it != j.end()) return &*it;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

// Reads the member into `out` when present and not null; a wrong type throws.
template <class T>
void ReadMessageKey(const Json& j, std::string_view key, T& out) {
  const Json* v = FindMessageKey(j, key);
  if (v == nullptr || v->is_null()) return;
  v->get_to(out);
}

template <class T>
void ReadMessagePtr(const Json& j, std::string_view key, std::shared_ptr<T>& out) {
  const Json* v = FindMessageKey(j, key);
  if (v == nullptr || v->is_null()) return;
  auto p = std::make_shared<T>();
  v->get_to(*p);
  out = std::move(p);
}

void ReadMessageMap(const Json& j, std::string_view key, JsonMap& out) {
  const Json* v = FindMessageKey(j, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_object()) throw Json::type_error::create(302, fmt::format("{} must be an object", key), v);
  out.clear();
  for (auto it = v->begin(); it != v->end(); ++it) out[it.key()] = it.value();
}

void WriteMessageMap(Json& j, const char* key, const JsonMap& m) {
  if (m.empty()) return;
  Json obj = Json::object();
  for (const auto& [k, v] : m) obj[k] = v;
  j[key] = std::move(obj);
}

void RequireMessageObject(const Json& j, const char* what) {
  if (!j.is_object()) throw Json::type_error::create(302, fmt::format("{} must be an object", what), &j);
}

}  // namespace

void to_json(Json& j, const ChatMessageImageURL& v) {
  j = Json::object();
  if (!v.URL.empty()) j["url"] = v.URL;
  if (!v.URI.empty()) j["uri"] = v.URI;
  if (!v.Detail.empty()) j["detail"] = v.Detail;
  if (!v.MIMEType.empty()) j["mime_type"] = v.MIMEType;
  WriteMessageMap(j, "extra", v.Extra);
}

void from_json(const Json& j, ChatMessageImageURL& v) {
  RequireMessageObject(j, "image_url");
  ReadMessageKey(j, "url", v.URL);
  ReadMessageKey(j, "uri", v.URI);
  ReadMessageKey(j, "detail", v.Detail);
  ReadMessageKey(j, "mime_type", v.MIMEType);
  ReadMessageMap(j, "extra", v.Extra);
}

void to_json(Json& j, const ChatMessagePart& v) {
  j = Json::object();
  if (!v.Type.empty()) j["type"] = v.Type;
  if (!v.Text.empty()) j["text"] = v.Text;
  if (v.ImageURL) j["image_url"] = *v.ImageURL;
}

void from_json(const Json& j, ChatMessagePart& v) {
  RequireMessageObject(j, "message part");
  ReadMessageKey(j, "type", v.Type);
  ReadMessageKey(j, "text", v.Text);
  ReadMessagePtr(j, "image_url", v.ImageURL);
}

void to_json(Json& j, const FunctionCall& v) {
  j = Json::object();
  if (!v.Name.empty()) j["name"] = v.Name;
  if (!v.Arguments.empty()) j["arguments"] = v.Arguments;
}

void from_json(const Json& j, FunctionCall& v) {
  RequireMessageObject(j, "function");
  ReadMessageKey(j, "name", v.Name);
  ReadMessageKey(j, "arguments", v.Arguments);
}

void to_json(Json& j, const ToolCall& v) {
  j = Json::object();
  if (v.Index != 0) j["index"] = v.Index;
  j["id"] = v.ID;
  j["type"] = v.Type;
  j["function"] = v.Function;
  WriteMessageMap(j, "extra", v.Extra);
  if (!v.CallID.empty()) j["call_id"] = v.CallID;
}

void from_json(const Json& j, ToolCall& v) {
  RequireMessageObject(j, "tool call");
  ReadMessageKey(j, "index", v.Index);
  ReadMessageKey(j, "id", v.ID);
  ReadMessageKey(j, "type", v.Type);
  ReadMessageKey(j, "function", v.Function);
  ReadMessageMap(j, "extra", v.Extra);
  ReadMessageKey(j, "call_id", v.CallID);
}

void to_json(Json& j, const UsageMeta& v) {
  j = Json::object();
  j["prompt_tokens"] = v.PromptTokens;
  j["completion_tokens"] = v.CompletionTokens;
  j["total_tokens"] = v.TotalTokens;
  j["completion_tokens_details"] = Json{{"reasoning_tokens", v.CompletionTokensDetails.ReasoningTokens}};
  j["prompt_tokens_details"] = Json{{"cached_tokens", v.PromptTokensDetails.CachedTokens}};
}

void from_json(const Json& j, UsageMeta& v) {
  RequireMessageObject(j, "usage");
  ReadMessageKey(j, "prompt_tokens", v.PromptTokens);
  ReadMessageKey(j, "completion_tokens", v.CompletionTokens);
  ReadMessageKey(j, "total_tokens", v.TotalTokens);
  if (const Json* d = FindMessageKey(j, "completion_tokens_details"); d != nullptr && !d->is_null()) {
    RequireMessageObject(*d, "completion_tokens_details");
    ReadMessageKey(*d, "reasoning_tokens", v.CompletionTokensDetails.ReasoningTokens);
  }
  if (const Json* d = FindMessageKey(j, "prompt_tokens_details"); d != nullptr && !d->is_null()) {
    RequireMessageObject(*d, "prompt_tokens_details");
    ReadMessageKey(*d, "cached_tokens", v.PromptTokensDetails.CachedTokens);
  }
}

void to_json(Json& j, const ResponseMeta& v) {
  j = Json::object();
  j["id"] = v.ID;
  if (!v.FinishReason.empty()) j["finish_reason"] = v.FinishReason;
  j["usage"] = v.Usage;
}

void from_json(const Json& j, ResponseMeta& v) {
  RequireMessageObject(j, "response_meta");
  ReadMessageKey(j, "id", v.ID);
  ReadMessageKey(j, "finish_reason", v.FinishReason);
  ReadMessageKey(j, "usage", v.Usage);
}

void to_json(Json& j, const ReasoningItem& v) {
  j = Json::object();
  if (!v.ID.empty()) j["id"] = v.ID;
  if (!v.EncryptedContent.empty()) j["encrypted_content"] = v.EncryptedContent;
}

void from_json(const Json& j, ReasoningItem& v) {
  RequireMessageObject(j, "reasoning_item");
  ReadMessageKey(j, "id", v.ID);
  ReadMessageKey(j, "encrypted_content", v.EncryptedContent);
}

void to_json(Json& j, const Message& v) {
  j = Json::object();
  j["role"] = v.Role;
  j["content"] = v.Content;
  if (!v.MultiContent.empty()) j["contents"] = v.MultiContent;
  if (!v.ToolCalls.empty()) j["tool_calls"] = v.ToolCalls;
  if (!v.Name.empty()) j["name"] = v.Name;
  if (!v.ToolCallID.empty()) j["tool_call_id"] = v.ToolCallID;
  j["response_meta"] = v.ResponseMeta;
  WriteMessageMap(j, "extra", v.Extra);
  if (!v.ReasoningContent.empty()) j["reasoning_content"] = v.ReasoningContent;
  j["reasoning_content_signature"] = v.ReasoningContentSignature;
  if (v.ReasoningItem) j["reasoning_item"] = *v.ReasoningItem;
  if (!v.ToolCallCallID.empty()) j["tool_call_call_id"] = v.ToolCallCallID;
}

void from_json(const Json& j, Message& v) {
  RequireMessageObject(j, "message");
  ReadMessageKey(j, "role", v.Role);
  ReadMessageKey(j, "content", v.Content);
  ReadMessageKey(j, "contents", v.MultiContent);
  ReadMessageKey(j, "tool_calls", v.ToolCalls);
  ReadMessageKey(j, "name", v.Name);
  ReadMessageKey(j, "tool_call_id", v.ToolCallID);
  ReadMessageKey(j, "response_meta", v.ResponseMeta);
  ReadMessageMap(j, "extra", v.Extra);
  ReadMessageKey(j, "reasoning_content", v.ReasoningContent);
  ReadMessageKey(j, "reasoning_content_signature", v.ReasoningContentSignature);
  ReadMessagePtr(j, "reasoning_item", v.ReasoningItem);
  ReadMessageKey(j, "tool_call_call_id", v.ToolCallCallID);
}

base::Result<std::string> MarshalMessage(const Message& m) {
  try {
    return Json(m).dump();
  } catch (const Json::exception& e) {
    return base::Failf("failed to marshal message: {}", e.what());
  }
}

base::Result<Message> UnmarshalMessage(std::string_view text) {
  try {
    Message m;
    Json::parse(text).get_to(m);
    return m;
  } catch (const Json::exception& e) {
    return base::Failf("failed to unmarshal message: {}", e.what());
  }
}

std::string ToolError::Error() const { return fmt::format("tool error code: {}, msg: {}", ErrorCode, ErrorMsg); }

base::Error NewToolError(std::string code, std::string msg) {
  ToolError te{std::move(code), std::move(msg)};
  std::string text = te.Error();
  return base::Error::WithPayload(std::move(te), std::move(text));
}

}  // namespace kemor::agent_graph::definition
