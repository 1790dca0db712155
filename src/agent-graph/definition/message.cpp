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
void ReadKey(const Json& j, std::string_view key, T& out) {
  const Json* v = FindMessageKey(j, key);
  if (v == nullptr || v->is_null()) return;
  v->get_to(out);
}

template <class T>
void ReadPtr(const Json& j, std::string_view key, std::shared_ptr<T>& out) {
  const Json* v = FindMessageKey(j, key);
  if (v == nullptr || v->is_null()) return;
  auto p = std::make_shared<T>();
  v->get_to(*p);
  out = std::move(p);
}

void ReadMap(const Json& j, std::string_view key, JsonMap& out) {
  const Json* v = FindMessageKey(j, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_object()) throw Json::type_error::create(302, fmt::format("{} must be an object", key), v);
  out.clear();
  for (auto it = v->begin(); it != v->end(); ++it) out[it.key()] = it.value();
}

void WriteMap(Json& j, const char* key, const JsonMap& m) {
  if (m.empty()) return;
  Json obj = Json::object();
  for (const auto& [k, v] : m) obj[k] = v;
  j[key] = std::move(obj);
}

void RequireObject(const Json& j, const char* what) {
  if (!j.is_object()) throw Json::type_error::create(302, fmt::format("{} must be an object", what), &j);
}

}  // namespace

void to_json(Json& j, const ChatMessageImageURL& v) {
  j = Json::object();
  if (!v.URL.empty()) j["url"] = v.URL;
  if (!v.URI.empty()) j["uri"] = v.URI;
  if (!v.Detail.empty()) j["detail"] = v.Detail;
  if (!v.MIMEType.empty()) j["mime_type"] = v.MIMEType;
  WriteMap(j, "extra", v.Extra);
}

void from_json(const Json& j, ChatMessageImageURL& v) {
  RequireObject(j, "image_url");
  ReadKey(j, "url", v.URL);
  ReadKey(j, "uri", v.URI);
  ReadKey(j, "detail", v.Detail);
  ReadKey(j, "mime_type", v.MIMEType);
  ReadMap(j, "extra", v.Extra);
}

void to_json(Json& j, const ChatMessagePart& v) {
  j = Json::object();
  if (!v.Type.empty()) j["type"] = v.Type;
  if (!v.Text.empty()) j["text"] = v.Text;
  if (v.ImageURL) j["image_url"] = *v.ImageURL;
}

void from_json(const Json& j, ChatMessagePart& v) {
  RequireObject(j, "message part");
  ReadKey(j, "type", v.Type);
  ReadKey(j, "text", v.Text);
  ReadPtr(j, "image_url", v.ImageURL);
}

void to_json(Json& j, const FunctionCall& v) {
  j = Json::object();
  if (!v.Name.empty()) j["name"] = v.Name;
  if (!v.Arguments.empty()) j["arguments"] = v.Arguments;
}

void from_json(const Json& j, FunctionCall& v) {
  RequireObject(j, "function");
  ReadKey(j, "name", v.Name);
  ReadKey(j, "arguments", v.Arguments);
}

void to_json(Json& j, const ToolCall& v) {
  j = Json::object();
  if (v.Index != 0) j["index"] = v.Index;
  j["id"] = v.ID;
  j["type"] = v.Type;
  j["function"] = v.Function;
  WriteMap(j, "extra", v.Extra);
  if (!v.CallID.empty()) j["call_id"] = v.CallID;
}

void from_json(const Json& j, ToolCall& v) {
  RequireObject(j, "tool call");
  ReadKey(j, "index", v.Index);
  ReadKey(j, "id", v.ID);
  ReadKey(j, "type", v.Type);
  ReadKey(j, "function", v.Function);
  ReadMap(j, "extra", v.Extra);
  ReadKey(j, "call_id", v.CallID);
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
  RequireObject(j, "usage");
  ReadKey(j, "prompt_tokens", v.PromptTokens);
  ReadKey(j, "completion_tokens", v.CompletionTokens);
  ReadKey(j, "total_tokens", v.TotalTokens);
  if (const Json* d = FindMessageKey(j, "completion_tokens_details"); d != nullptr && !d->is_null()) {
    RequireObject(*d, "completion_tokens_details");
    ReadKey(*d, "reasoning_tokens", v.CompletionTokensDetails.ReasoningTokens);
  }
  if (const Json* d = FindMessageKey(j, "prompt_tokens_details"); d != nullptr && !d->is_null()) {
    RequireObject(*d, "prompt_tokens_details");
    ReadKey(*d, "cached_tokens", v.PromptTokensDetails.CachedTokens);
  }
}

void to_json(Json& j, const ResponseMeta& v) {
  j = Json::object();
  j["id"] = v.ID;
  if (!v.FinishReason.empty()) j["finish_reason"] = v.FinishReason;
  j["usage"] = v.Usage;
}

void from_json(const Json& j, ResponseMeta& v) {
  RequireObject(j, "response_meta");
  ReadKey(j, "id", v.ID);
  ReadKey(j, "finish_reason", v.FinishReason);
  ReadKey(j, "usage", v.Usage);
}

void to_json(Json& j, const ReasoningItem& v) {
  j = Json::object();
  if (!v.ID.empty()) j["id"] = v.ID;
  if (!v.EncryptedContent.empty()) j["encrypted_content"] = v.EncryptedContent;
}

void from_json(const Json& j, ReasoningItem& v) {
  RequireObject(j, "reasoning_item");
  ReadKey(j, "id", v.ID);
  ReadKey(j, "encrypted_content", v.EncryptedContent);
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
  WriteMap(j, "extra", v.Extra);
  if (!v.ReasoningContent.empty()) j["reasoning_content"] = v.ReasoningContent;
  j["reasoning_content_signature"] = v.ReasoningContentSignature;
  if (v.ReasoningItem) j["reasoning_item"] = *v.ReasoningItem;
  if (!v.ToolCallCallID.empty()) j["tool_call_call_id"] = v.ToolCallCallID;
}

void from_json(const Json& j, Message& v) {
  RequireObject(j, "message");
  ReadKey(j, "role", v.Role);
  ReadKey(j, "content", v.Content);
  ReadKey(j, "contents", v.MultiContent);
  ReadKey(j, "tool_calls", v.ToolCalls);
  ReadKey(j, "name", v.Name);
  ReadKey(j, "tool_call_id", v.ToolCallID);
  ReadKey(j, "response_meta", v.ResponseMeta);
  ReadMap(j, "extra", v.Extra);
  ReadKey(j, "reasoning_content", v.ReasoningContent);
  ReadKey(j, "reasoning_content_signature", v.ReasoningContentSignature);
  ReadPtr(j, "reasoning_item", v.ReasoningItem);
  ReadKey(j, "tool_call_call_id", v.ToolCallCallID);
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
