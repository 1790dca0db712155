#include "agent-graph/llms/llms.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "encrypt/encrypt.h"

namespace kemor::agent_graph::llms {
using nlohmann::json;

namespace {

// A value as Go's %v prints it: strings bare, absent values as <nil>.
std::string V(const json* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

const json* Member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// The member as text, or null when missing or not text.
const std::string* Text(const json& j, const char* key) {
  const json* m = Member(j, key);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

struct PartWriter {
  base::Result<json> operator()(const TextContent& p) const { return json{{"text", p.Text}, {"type", "text"}}; }
  base::Result<json> operator()(const ImageURLContent& p) const {
    json inner{{"url", p.URL}};
    if (!p.Detail.empty()) inner["detail"] = p.Detail;
    return json{{"type", "image_url"}, {"image_url", inner}};
  }
  base::Result<json> operator()(const BinaryContent& p) const {
    return json{{"type", "binary"}, {"binary", {{"data", encrypt::Base64Encode(p.Data)}, {"mime_type", p.MIMEType}}}};
  }
  base::Result<json> operator()(const ToolCall& p) const {
    json fn = nullptr;
    if (p.FunctionCall) fn = json{{"arguments", p.FunctionCall->Arguments}, {"name", p.FunctionCall->Name}};
    return json{{"type", "tool_call"}, {"tool_call", {{"function", fn}, {"id", p.ID}, {"type", p.Type}}}};
  }
  base::Result<json> operator()(const ToolCallResponse& p) const {
    return json{{"type", "tool_response"},
                {"tool_response", {{"content", p.Content}, {"name", p.Name}, {"tool_call_id", p.ToolCallID}}}};
  }
};

}  // namespace

std::string PartText(const ContentPart& part) {
  if (auto* t = std::get_if<TextContent>(&part)) return t->Text;
  if (auto* i = std::get_if<ImageURLContent>(&part)) return i->URL;
  if (auto* b = std::get_if<BinaryContent>(&part)) {
    return "data:" + b->MIMEType + ";base64," + encrypt::Base64Encode(b->Data);
  }
  return "";
}

base::Result<json> MarshalPart(const ContentPart& part) { return std::visit(PartWriter{}, part); }

base::Result<TextContent> ReadTextContent(const json& j) {
  const json* type = Member(j, "type");
  if (type == nullptr || !type->is_string() || *type != "text") return base::Failf("invalid type for TextContent: {}", V(type));
  const std::string* text = Text(j, "text");
  return TextContent{text != nullptr ? *text : ""};
}

base::Result<ImageURLContent> ReadImageURLContent(const json& j) {
  const json* type = Member(j, "type");
  if (type == nullptr || !type->is_string()) return base::Failf("missing \"type\" field in ImageURLContent");
  const json* inner = Member(j, "image_url");
  if (inner == nullptr || !inner->is_object()) return base::Failf("invalid image_url field in ImageURLContent");
  const std::string* url = Text(*inner, "url");
  if (url == nullptr) return base::Failf("invalid url field in ImageURLContent");
  ImageURLContent out{*url, ""};
  if (const std::string* d = Text(*inner, "detail")) out.Detail = *d;
  return out;
}

base::Result<BinaryContent> ReadBinaryContent(const json& j) {
  const json* type = Member(j, "type");
  if (type == nullptr || !type->is_string() || *type != "binary") {
    return base::Failf("invalid type for BinaryContent: {}", V(type));
  }
  const json* inner = Member(j, "binary");
  if (inner == nullptr || !inner->is_object()) return base::Failf("invalid binary field in BinaryContent");
  const std::string* mime = Text(*inner, "mime_type");
  if (mime == nullptr) return base::Failf("invalid mime_type field in BinaryContent");
  const std::string* data = Text(*inner, "data");
  if (data == nullptr) return base::Failf("invalid data field in BinaryContent");
  auto raw = encrypt::Base64Decode(*data);
  if (!raw) return base::Failf("error decoding base64 data: {}", raw.error().String());
  return BinaryContent{*mime, std::move(*raw)};
}

base::Result<ToolCall> ReadToolCall(const json& j) {
  const json* type = Member(j, "type");
  if (type == nullptr || !type->is_string()) return base::Failf("missing \"type\" field in ToolCall");
  const json* inner = Member(j, "tool_call");
  if (inner == nullptr || !inner->is_object()) return base::Failf("invalid tool_call field in ToolCall");
  const std::string* id = Text(*inner, "id");
  if (id == nullptr) return base::Failf("invalid id field in ToolCall");
  const std::string* t = Text(*inner, "type");
  if (t == nullptr) return base::Failf("invalid type field in ToolCall");
  ToolCall out{*id, *t, std::make_shared<FunctionCall>()};
  if (const json* fn = Member(*inner, "function"); fn != nullptr && !fn->is_null()) {
    if (!fn->is_object()) return base::Failf("error unmarshalling function call: function is not an object");
    const json* name = Member(*fn, "name");
    const json* args = Member(*fn, "arguments");
    if ((name != nullptr && !name->is_string()) || (args != nullptr && !args->is_string())) {
      return base::Failf("error unmarshalling function call: name and arguments must be strings");
    }
    if (name != nullptr) out.FunctionCall->Name = *name;
    if (args != nullptr) out.FunctionCall->Arguments = *args;
  }
  return out;
}

base::Result<ToolCallResponse> ReadToolCallResponse(const json& j) {
  const json* type = Member(j, "type");
  if (type == nullptr || !type->is_string() || *type != "tool_response") {
    return base::Failf("invalid type for ToolCallResponse: {}", V(type));
  }
  const json* inner = Member(j, "tool_response");
  if (inner == nullptr || !inner->is_object()) return base::Failf("invalid tool_response field in ToolCallResponse");
  const std::string* id = Text(*inner, "tool_call_id");
  if (id == nullptr) return base::Failf("invalid tool_call_id field in ToolCallResponse");
  const std::string* name = Text(*inner, "name");
  if (name == nullptr) return base::Failf("invalid name field in ToolCallResponse");
  const std::string* content = Text(*inner, "content");
  if (content == nullptr) return base::Failf("invalid content field in ToolCallResponse");
  return ToolCallResponse{*id, *name, *content};
}

base::Result<json> MarshalMessageContent(const MessageContent& m) {
  if (m.Parts.size() == 1) {
    if (auto* t = std::get_if<TextContent>(&m.Parts[0])) return json{{"role", m.Role}, {"text", t->Text}};
  }
  json parts = json::array();
  for (const auto& p : m.Parts) {
    auto pj = MarshalPart(p);
    if (!pj) return base::Fail(pj.error());
    parts.push_back(std::move(*pj));
  }
  return json{{"parts", std::move(parts)}, {"role", m.Role}};
}

base::Result<MessageContent> UnmarshalMessageContent(const json& j) {
  if (!j.is_object()) return base::Failf("message content is not an object");
  MessageContent out;
  if (const std::string* r = Text(j, "role")) out.Role = *r;
  auto str = [](const json& o, const char* key) {
    const std::string* s = Text(o, key);
    return s != nullptr ? *s : std::string();
  };
  if (const json* parts = Member(j, "parts"); parts != nullptr && parts->is_array()) {
    for (const auto& p : *parts) {
      std::string type = str(p, "type");
      if (type.empty() || type == "text") {
        out.Parts.emplace_back(TextContent{str(p, "text")});
      } else if (type == "image_url") {
        const json* in = Member(p, "image_url");
        json empty = json::object();
        const json& o = in != nullptr ? *in : empty;
        out.Parts.emplace_back(ImageURLContent{str(o, "url"), str(o, "detail")});
      } else if (type == "binary") {
        const json* in = Member(p, "binary");
        json empty = json::object();
        const json& o = in != nullptr ? *in : empty;
        auto raw = encrypt::Base64Decode(str(o, "data"));
        if (!raw) return base::Failf("failed to decode binary data: {}", raw.error().String());
        out.Parts.emplace_back(BinaryContent{str(o, "mime_type"), std::move(*raw)});
      } else if (type == "tool_call") {
        const json* in = Member(p, "tool_call");
        json empty = json::object();
        const json& o = in != nullptr ? *in : empty;
        auto fc = std::make_shared<FunctionCall>();
        if (const json* fn = Member(o, "function"); fn != nullptr && fn->is_object()) {
          fc->Name = str(*fn, "name");
          fc->Arguments = str(*fn, "arguments");
        }
        out.Parts.emplace_back(ToolCall{str(o, "id"), str(o, "type"), fc});
      } else if (type == "tool_response") {
        const json* in = Member(p, "tool_response");
        json empty = json::object();
        const json& o = in != nullptr ? *in : empty;
        out.Parts.emplace_back(ToolCallResponse{str(o, "tool_call_id"), str(o, "name"), str(o, "content")});
      } else {
        return base::Failf("unknown content type: '{}'", type);
      }
    }
  }
  if (out.Parts.empty()) {
    if (std::string text = str(j, "text"); !text.empty()) out.Parts.emplace_back(TextContent{text});
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const FunctionDefinition& v) {
  j = nlohmann::ordered_json{{"name", v.Name}, {"description", v.Description}};
  if (!v.Parameters.is_null()) j["parameters"] = v.Parameters;
  if (v.Strict) j["strict"] = true;
}

void to_json(nlohmann::ordered_json& j, const Tool& v) {
  j = nlohmann::ordered_json{{"type", v.Type}};
  if (v.Function) j["function"] = *v.Function;
}

void to_json(nlohmann::ordered_json& j, const CallOptions& v) {
  j = nlohmann::ordered_json{{"model", v.Model},
                             {"candidate_count", v.CandidateCount},
                             {"max_tokens", v.MaxTokens},
                             {"temperature", v.Temperature},
                             {"stop_words", v.StopWords},
                             {"top_k", v.TopK},
                             {"top_p", v.TopP},
                             {"seed", v.Seed},
                             {"min_length", v.MinLength},
                             {"max_length", v.MaxLength},
                             {"n", v.N},
                             {"repetition_penalty", v.RepetitionPenalty},
                             {"frequency_penalty", v.FrequencyPenalty},
                             {"presence_penalty", v.PresencePenalty},
                             {"json", v.JSONMode}};
  if (!v.Tools.empty()) j["tools"] = v.Tools;
  j["tool_choice"] = v.ToolChoice;
  if (!v.Functions.empty()) j["functions"] = v.Functions;
  if (!v.FunctionCallBehavior.empty()) j["function_call"] = v.FunctionCallBehavior;
  if (!v.Metadata.empty()) j["metadata"] = v.Metadata;
  if (!v.ResponseMIMEType.empty()) j["response_mime_type"] = v.ResponseMIMEType;
  if (v.DisableParallelToolUse) j["disable_parallel_tool_use"] = true;
  if (v.ParallelToolCalls) j["parallel_tool_calls"] = true;
}

base::Result<std::string> GenerateFromSinglePrompt(const base::Context& ctx, Model& model, const std::string& prompt,
                                                   const std::vector<CallOption>& options) {
  std::vector<MessageContent> msgs{MessageContent{kChatMessageTypeHuman, {TextContent{prompt}}}};
  auto resp = model.GenerateContent(ctx, msgs, options);
  if (!resp) return base::Fail(resp.error());
  if (!*resp || (*resp)->Choices.empty() || !(*resp)->Choices[0]) return base::Failf("empty response from model");
  return (*resp)->Choices[0]->Content;
}

}  // namespace kemor::agent_graph::llms
