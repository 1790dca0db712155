#include "agent-graph/llms/openai/openaiclient/records.h"

#include <nlohmann/json.hpp>

namespace kemor::agent_graph::llms::openai::openaiclient {

const base::Error ErrEmptyResponse("empty response");
const base::Error ErrContentExclusive("only one of Content / MultiContent allowed in message");

namespace {

template <class T>
void Get(const OJson& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

// Numbers arrive as integers or as reals.
void GetInt(const OJson& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return;
  out = it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

void GetReal(const OJson& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) out = it->get<double>();
}

template <class T>
void GetPtr(const OJson& j, const char* key, std::shared_ptr<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = std::make_shared<T>(it->get<T>());
}

}  // namespace

void from_json(const OJson& j, StreamDelta& v) {
  Get(j, "role", v.Role);
  Get(j, "content", v.Content);
  GetPtr(j, "function_call", v.FunctionCall);
  if (auto it = j.find("tool_calls"); it != j.end() && it->is_array()) {
    for (const auto& t : *it) v.ToolCalls.push_back(t.is_null() ? nullptr : std::make_shared<ToolCall>(t.get<ToolCall>()));
  }
  Get(j, "reasoning_content", v.ReasoningContent);
  Get(j, "signature", v.Signature);
  GetPtr(j, "reasoning_item", v.ReasoningItem);
}

void to_json(OJson& j, const StreamDelta& v) {
  j = OJson::object();
  if (!v.Role.empty()) j["role"] = v.Role;
  if (!v.Content.empty()) j["content"] = v.Content;
  if (v.FunctionCall) j["function_call"] = *v.FunctionCall;
  if (!v.ToolCalls.empty()) {
    OJson a = OJson::array();
    for (const auto& t : v.ToolCalls) a.push_back(t ? OJson(*t) : OJson());
    j["tool_calls"] = std::move(a);
  }
  if (!v.ReasoningContent.empty()) j["reasoning_content"] = v.ReasoningContent;
  if (!v.Signature.empty()) j["signature"] = v.Signature;
  if (v.ReasoningItem) j["reasoning_item"] = *v.ReasoningItem;
}

OJson FinishReasonJson(const FinishReason& r) {
  if (r.empty() || r == "null") return nullptr;
  return r;  // a JSON string, escaped by the writer
}

void to_json(OJson& j, const FunctionCall& v) { j = OJson{{"name", v.Name}, {"arguments", v.Arguments}}; }
void from_json(const OJson& j, FunctionCall& v) {
  Get(j, "name", v.Name);
  Get(j, "arguments", v.Arguments);
}

void to_json(OJson& j, const ToolCall& v) {
  j = OJson::object();
  if (!v.ID.empty()) j["id"] = v.ID;
  j["type"] = v.Type;
  j["function"] = v.Function;
  if (!v.CallID.empty()) j["call_id"] = v.CallID;
}
void from_json(const OJson& j, ToolCall& v) {
  Get(j, "id", v.ID);
  Get(j, "type", v.Type);
  Get(j, "function", v.Function);
  Get(j, "call_id", v.CallID);
}

void to_json(OJson& j, const ReasoningItem& v) {
  j = OJson::object();
  if (!v.ID.empty()) j["id"] = v.ID;
  if (!v.EncryptedContent.empty()) j["encrypted_content"] = v.EncryptedContent;
}
void from_json(const OJson& j, ReasoningItem& v) {
  Get(j, "id", v.ID);
  Get(j, "encrypted_content", v.EncryptedContent);
}

void to_json(OJson& j, const ChatUsage& v) {
  j = OJson{{"prompt_tokens", v.PromptTokens},
            {"completion_tokens", v.CompletionTokens},
            {"total_tokens", v.TotalTokens},
            {"completion_tokens_details", {{"reasoning_tokens", v.CompletionTokensDetails.ReasoningTokens}}},
            {"prompt_tokens_details", {{"cached_tokens", v.PromptTokensDetails.CachedTokens}}}};
}
void from_json(const OJson& j, ChatUsage& v) {
  GetInt(j, "prompt_tokens", v.PromptTokens);
  GetInt(j, "completion_tokens", v.CompletionTokens);
  GetInt(j, "total_tokens", v.TotalTokens);
  if (auto it = j.find("completion_tokens_details"); it != j.end() && it->is_object()) {
    GetInt(*it, "reasoning_tokens", v.CompletionTokensDetails.ReasoningTokens);
  }
  if (auto it = j.find("prompt_tokens_details"); it != j.end() && it->is_object()) {
    GetInt(*it, "cached_tokens", v.PromptTokensDetails.CachedTokens);
  }
}

base::Result<OJson> MarshalChatMessage(const ChatMessage& m) {
  if (!m.Content.empty() && !m.MultiContent.empty()) return base::Fail(ErrContentExclusive);
  OJson j{{"role", m.Role}};
  if (m.MultiContent.empty()) {
    j["content"] = m.Content;
  } else if (m.MultiContent.size() == 1 && std::holds_alternative<TextContent>(m.MultiContent[0])) {
    j["content"] = std::get<TextContent>(m.MultiContent[0]).Text;
  } else {
    OJson parts = OJson::array();
    for (const auto& p : m.MultiContent) {
      if (auto* t = std::get_if<TextContent>(&p)) {
        parts.push_back(OJson{{"type", "text"}, {"text", t->Text}});
      } else if (auto* i = std::get_if<ImageURLContent>(&p)) {
        OJson url{{"url", i->URL}};
        if (!i->Detail.empty()) url["detail"] = i->Detail;
        parts.push_back(OJson{{"type", "image_url"}, {"image_url", url}});
      } else {
        auto pj = MarshalPart(p);
        if (!pj) return base::Fail(pj.error());
        parts.push_back(OJson::parse(pj->dump()));
      }
    }
    j["content"] = std::move(parts);
  }
  if (!m.Name.empty()) j["name"] = m.Name;
  if (!m.ToolCalls.empty()) j["tool_calls"] = m.ToolCalls;
  if (m.FunctionCall) j["function_call"] = *m.FunctionCall;
  if (!m.ToolCallID.empty()) j["tool_call_id"] = m.ToolCallID;
  if (!m.ReasoningContent.empty()) j["reasoning_content"] = m.ReasoningContent;
  if (!m.Signature.empty()) j["signature"] = m.Signature;
  if (m.ReasoningItem) j["reasoning_item"] = *m.ReasoningItem;
  return j;
}

base::Result<ChatMessage> UnmarshalChatMessage(const OJson& j) {
  if (!j.is_object()) return base::Failf("chat message is not an object");
  ChatMessage m;
  try {
    Get(j, "role", m.Role);
    if (auto it = j.find("content"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) return base::Failf("chat message content is not text");
      m.Content = it->get<std::string>();
    }
    Get(j, "name", m.Name);
    Get(j, "tool_calls", m.ToolCalls);
    GetPtr(j, "function_call", m.FunctionCall);
    Get(j, "tool_call_id", m.ToolCallID);
    Get(j, "reasoning_content", m.ReasoningContent);
    Get(j, "signature", m.Signature);
    GetPtr(j, "reasoning_item", m.ReasoningItem);
  } catch (const std::exception& e) {
    return base::Failf("{}", e.what());
  }
  return m;
}

void to_json(OJson& j, const ChatCompletionChoice& v) {
  auto msg = MarshalChatMessage(v.Message);
  j = OJson{{"index", v.Index}, {"message", msg ? *msg : OJson()}, {"finish_reason", FinishReasonJson(v.FinishReason)}};
  if (v.LogProbs) j["logprobs"] = *v.LogProbs;
}
void from_json(const OJson& j, ChatCompletionChoice& v) {
  GetInt(j, "index", v.Index);
  if (auto it = j.find("message"); it != j.end() && it->is_object()) {
    auto m = UnmarshalChatMessage(*it);
    if (!m) throw std::runtime_error(m.error().String());
    v.Message = std::move(*m);
  }
  Get(j, "finish_reason", v.FinishReason);
  if (auto it = j.find("logprobs"); it != j.end() && !it->is_null()) v.LogProbs = std::make_shared<OJson>(*it);
}

void to_json(OJson& j, const ChatCompletionResponse& v) {
  j = OJson::object();
  if (!v.ID.empty()) j["id"] = v.ID;
  if (v.Created != 0) j["created"] = v.Created;
  if (!v.Choices.empty()) {
    OJson a = OJson::array();
    for (const auto& c : v.Choices) a.push_back(c ? OJson(*c) : OJson());
    j["choices"] = std::move(a);
  }
  if (!v.Model.empty()) j["model"] = v.Model;
  if (!v.Object.empty()) j["object"] = v.Object;
  j["usage"] = v.Usage;
  j["system_fingerprint"] = v.SystemFingerprint;
}
void from_json(const OJson& j, ChatCompletionResponse& v) {
  Get(j, "id", v.ID);
  GetInt(j, "created", v.Created);
  if (auto it = j.find("choices"); it != j.end() && it->is_array()) {
    for (const auto& c : *it) v.Choices.push_back(std::make_shared<ChatCompletionChoice>(c.get<ChatCompletionChoice>()));
  }
  Get(j, "model", v.Model);
  Get(j, "object", v.Object);
  Get(j, "usage", v.Usage);
  Get(j, "system_fingerprint", v.SystemFingerprint);
}

void to_json(OJson& j, const StreamedChatResponsePayload& v) {
  j = OJson::object();
  if (!v.ID.empty()) j["id"] = v.ID;
  if (v.Created != 0) j["created"] = v.Created;
  if (!v.Model.empty()) j["model"] = v.Model;
  if (!v.Object.empty()) j["object"] = v.Object;
  if (!v.Choices.empty()) {
    OJson a = OJson::array();
    for (const auto& c : v.Choices) {
      OJson cj = OJson::object();
      if (c.Index != 0) cj["index"] = c.Index;
      cj["delta"] = c.Delta;
      if (!c.FinishReason.empty()) cj["finish_reason"] = FinishReasonJson(c.FinishReason);
      a.push_back(std::move(cj));
    }
    j["choices"] = std::move(a);
  }
  j["system_fingerprint"] = v.SystemFingerprint;
  if (v.Usage) j["usage"] = *v.Usage;
}
void from_json(const OJson& j, StreamedChatResponsePayload& v) {
  Get(j, "id", v.ID);
  GetReal(j, "created", v.Created);
  Get(j, "model", v.Model);
  Get(j, "object", v.Object);
  if (auto it = j.find("choices"); it != j.end() && it->is_array()) {
    for (const auto& c : *it) {
      StreamChoice sc;
      GetReal(c, "index", sc.Index);
      Get(c, "delta", sc.Delta);
      Get(c, "finish_reason", sc.FinishReason);
      v.Choices.push_back(std::move(sc));
    }
  }
  Get(j, "system_fingerprint", v.SystemFingerprint);
  GetPtr(j, "usage", v.Usage);
}

base::Result<StreamedChatResponsePayload> DecodeStreamChunk(std::string_view text) {
  auto j = OJson::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Failf("invalid character in stream chunk");
  if (!j.is_object()) return base::Failf("stream chunk is not an object");
  try {
    return j.get<StreamedChatResponsePayload>();
  } catch (const std::exception& e) {
    return base::Failf("{}", e.what());
  }
}

std::string updateToolCalls(std::vector<ToolCall>& calls, const std::vector<std::shared_ptr<ToolCall>>& deltas) {
  OJson a = OJson::array();
  for (const auto& d : deltas) {
    a.push_back(d ? OJson(*d) : OJson());
    if (!d) continue;
    if (!d->ID.empty()) {
      calls.push_back(*d);
    } else if (!calls.empty() && !d->Function.Arguments.empty()) {
      calls.back().Function.Arguments += d->Function.Arguments;
    }
  }
  return a.dump();
}

std::optional<StreamedChatResponsePayload> StreamLineReader::Next() {
  constexpr size_t kMaxLine = 65536;
  while (!done_) {
    size_t nl = buf_.find('\n', off_);
    if (nl == std::string::npos) {
      if (buf_.size() - off_ >= kMaxLine) {
        done_ = true;
        StreamedChatResponsePayload p;
        p.Error = base::Error("error reading streaming response: token too long");
        return p;
      }
      buf_.erase(0, off_);
      off_ = 0;
      size_t old = buf_.size();
      buf_.resize(old + 4096);
      auto n = source_(buf_.data() + old, 4096);
      buf_.resize(old + (n ? *n : 0));
      if (!n) {
        done_ = true;
        StreamedChatResponsePayload p;
        p.Error = n.error().Wrap("error reading streaming response");
        return p;
      }
      if (*n == 0) {
        if (buf_.empty()) return std::nullopt;
        buf_.push_back('\n');  // the last line without its end
      }
      continue;
    }
    std::string_view line(buf_.data() + off_, nl - off_);
    off_ = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.substr(0, 5) == "data:") line.remove_prefix(5);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line == "[DONE]") {
      done_ = true;
      return std::nullopt;
    }
    auto chunk = DecodeStreamChunk(line);
    if (!chunk) {
      done_ = true;
      StreamedChatResponsePayload p;
      p.Error = chunk.error().Wrap("error decoding streaming response");
      return p;
    }
    return std::move(*chunk);
  }
  return std::nullopt;
}

base::Result<ChatCompletionResponse> CombineStreamingChatResponse(
    const base::Context& ctx, const std::function<std::optional<StreamedChatResponsePayload>()>& next,
    const StreamCallback& callback) {
  ChatCompletionResponse resp;
  auto choice = std::make_shared<ChatCompletionChoice>();
  resp.Choices.push_back(choice);
  while (auto chunk = next()) {
    if (chunk->Error) return base::Fail(*chunk->Error);
    if (chunk->Usage) {
      resp.Usage.PromptTokens = chunk->Usage->PromptTokens;
      resp.Usage.CompletionTokens = chunk->Usage->CompletionTokens;
      resp.Usage.TotalTokens = chunk->Usage->TotalTokens;
      resp.Usage.CompletionTokensDetails.ReasoningTokens = chunk->Usage->CompletionTokensDetails.ReasoningTokens;
    }
    if (chunk->Choices.empty()) continue;
    const StreamChoice& c = chunk->Choices[0];
    choice->Message.Content += c.Delta.Content;
    choice->FinishReason = c.FinishReason;
    std::string out = c.Delta.Content;
    if (c.Delta.FunctionCall) out = OJson(*c.Delta.FunctionCall).dump();
    if (!c.Delta.ToolCalls.empty()) out = updateToolCalls(choice->Message.ToolCalls, c.Delta.ToolCalls);
    if (callback) {
      if (auto st = callback(ctx, out); !st) return base::Fail(st.error().Wrap("streaming func returned an error"));
    }
  }
  return resp;
}

}  // namespace kemor::agent_graph::llms::openai::openaiclient
