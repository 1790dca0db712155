#include "definition/chat_records.h"

#include <re2/re2.h>

#include "util/record_io.h"

namespace kemor::definition {
namespace {

template <class T>
void ReadKey(const Json& j, std::string_view key, T& out) {
  const Json* v = FindKey(j, key);
  if (v == nullptr || v->is_null()) return;
  out = v->get<T>();
}

void ReadJson(const Json& j, std::string_view key, std::optional<Json>& out) {
  const Json* v = FindKey(j, key);
  if (v != nullptr && !v->is_null()) out = *v;
}

void PutIfSet(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void PutIfSet(Json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}
template <class T>
void PutOptList(Json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = v;
}

bool StartsWith(re2::StringPiece s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s.data(), prefix.size()) == prefix;
}

}  // namespace

void to_json(Json& j, const ChatHistoryItem& v) {
  j = Json::object();
  PutIfSet(j, "chat_task", v.chat_task);
  if (v.chat_context && !v.chat_context->is_null() && !(v.chat_context->is_object() && v.chat_context->empty())) {
    j["chat_context"] = *v.chat_context;
  }
  PutIfSet(j, "chat_answer", v.chat_answer);
  PutIfSet(j, "task_definition_type", v.task_definition_type);
}
void from_json(const Json& j, ChatHistoryItem& v) {
  ReadKey(j, "chat_task", v.chat_task);
  ReadJson(j, "chat_context", v.chat_context);
  ReadKey(j, "chat_answer", v.chat_answer);
  ReadKey(j, "task_definition_type", v.task_definition_type);
}

void to_json(Json& j, const AgentPromptHistoryItem& v) {
  j = Json::object();
  j["user"] = v.user;
  j["bot"] = v.bot;
  PutOptList(j, "userImageUrls", v.userImageUrls);
}
void from_json(const Json& j, AgentPromptHistoryItem& v) {
  ReadKey(j, "user", v.user);
  ReadKey(j, "bot", v.bot);
  ReadKey(j, "userImageUrls", v.userImageUrls);
}

void to_json(Json& j, const PatchItem& v) {
  j = Json::object();
  j["action"] = v.action;
  PutIfSet(j, "position", v.position);
  PutIfSet(j, "content", v.content);
  PutIfSet(j, "name", v.name);
}
void from_json(const Json& j, PatchItem& v) {
  ReadKey(j, "action", v.action);
  ReadKey(j, "position", v.position);
  ReadKey(j, "content", v.content);
  ReadKey(j, "name", v.name);
}

void to_json(Json& j, const CustomModelConfig& v) {
  j = Json::object();
  j["provider"] = v.provider;
  j["model"] = v.model;
  j["parameters"] = v.parameters.empty() ? Json::object() : Json(v.parameters);
  j["is_vl"] = v.is_vl;
  j["is_reasoning"] = v.is_reasoning;
  j["max_input_tokens"] = v.max_input_tokens;
}
void from_json(const Json& j, CustomModelConfig& v) {
  ReadKey(j, "provider", v.provider);
  ReadKey(j, "model", v.model);
  ReadKey(j, "parameters", v.parameters);
  ReadKey(j, "is_vl", v.is_vl);
  ReadKey(j, "is_reasoning", v.is_reasoning);
  ReadKey(j, "max_input_tokens", v.max_input_tokens);
}

void to_json(Json& j, const RemoteChatAsk& v) {
  j = Json::object();
  j["request_id"] = v.request_id;
  j["request_set_id"] = v.request_set_id;
  j["chat_record_id"] = v.chat_record_id;
  j["stream"] = v.stream;
  PutIfSet(j, "chat_task", v.chat_task);
  if (v.chat_context && !v.chat_context->is_null()) j["chat_context"] = *v.chat_context;
  j["image_urls"] = v.image_urls.empty() ? Json(nullptr) : Json(v.image_urls);
  PutOptList(j, "chat_history", v.chat_history);
  PutOptList(j, "prompt_history", v.prompt_history);
  j["is_reply"] = v.is_reply;
  j["is_retry"] = v.is_retry;
  j["session_id"] = v.session_id;
  j["code_language"] = v.code_language;
  j["source"] = v.source;
  PutIfSet(j, "version", v.version);
  j["chat_prompt"] = v.chat_prompt;
  PutIfSet(j, "custom_system_role_content", v.custom_system_role_content);
  PutIfSet(j, "system_role_content", v.system_role_content);
  j["parameters"] = v.parameters.empty() ? Json(nullptr) : Json(v.parameters);
  j["morvu_user_type"] = v.UserType;
  PutIfSet(j, "task_definition_type", v.task_definition_type);
  PutIfSet(j, "session_type", v.session_type);
  PutIfSet(j, "agent_id", v.agent_id);
  PutIfSet(j, "task_id", v.task_id);
  j["model_config"] = v.model_config;
  PutOptList(j, "messages", v.messages);
  PutOptList(j, "tools", v.tools);
  PutIfSet(j, "mode", v.mode);
  PutIfSet(j, "passkey", v.passkey);
  PutIfSet(j, "line_up_type", v.line_up_type);
  PutIfSet(j, "line_up_id", v.line_up_id);
  if (v.patches && !v.patches->empty()) j["patches"] = *v.patches;
  if (v.metadata && !v.metadata->is_null()) j["metadata"] = *v.metadata;
  j["business"] = v.business;
  if (v.custom_model) j["custom_model"] = *v.custom_model;
}

void from_json(const Json& j, RemoteChatAsk& v) {
  ReadKey(j, "request_id", v.request_id);
  ReadKey(j, "request_set_id", v.request_set_id);
  ReadKey(j, "chat_record_id", v.chat_record_id);
  ReadKey(j, "stream", v.stream);
  ReadKey(j, "chat_task", v.chat_task);
  ReadJson(j, "chat_context", v.chat_context);
  ReadKey(j, "image_urls", v.image_urls);
  ReadKey(j, "chat_history", v.chat_history);
  ReadKey(j, "prompt_history", v.prompt_history);
  ReadKey(j, "is_reply", v.is_reply);
  ReadKey(j, "is_retry", v.is_retry);
  ReadKey(j, "session_id", v.session_id);
  ReadKey(j, "code_language", v.code_language);
  ReadKey(j, "source", v.source);
  ReadKey(j, "version", v.version);
  ReadKey(j, "chat_prompt", v.chat_prompt);
  ReadKey(j, "custom_system_role_content", v.custom_system_role_content);
  ReadKey(j, "system_role_content", v.system_role_content);
  ReadKey(j, "parameters", v.parameters);
  ReadKey(j, "morvu_user_type", v.UserType);
  ReadKey(j, "task_definition_type", v.task_definition_type);
  ReadKey(j, "session_type", v.session_type);
  ReadKey(j, "agent_id", v.agent_id);
  ReadKey(j, "task_id", v.task_id);
  if (const Json* m = FindKey(j, "model_config")) agent::from_json(*m, v.model_config);
  ReadKey(j, "messages", v.messages);
  ReadKey(j, "tools", v.tools);
  ReadKey(j, "mode", v.mode);
  ReadKey(j, "passkey", v.passkey);
  ReadKey(j, "line_up_type", v.line_up_type);
  ReadKey(j, "line_up_id", v.line_up_id);
  if (const Json* p = FindKey(j, "patches"); p && p->is_object()) v.patches = p->get<Patches>();
  ReadJson(j, "metadata", v.metadata);
  if (const Json* b = FindKey(j, "business"); b && b->is_object()) v.business = b->get<BusinessInfo>();
  if (const Json* c = FindKey(j, "custom_model"); c && c->is_object()) v.custom_model = c->get<CustomModelConfig>();
}

void to_json(Json& j, const LlmUsage& v) {
  j = Json::object();
  j["total_tokens"] = v.total_tokens;
  j["output_tokens"] = v.output_tokens;
  j["input_tokens"] = v.input_tokens;
  j["first_token_time"] = util::record::ToJson(v.first_token_time);
  j["total_time"] = util::record::ToJson(v.total_time);
}
void from_json(const Json& j, LlmUsage& v) {
  ReadKey(j, "total_tokens", v.total_tokens);
  ReadKey(j, "output_tokens", v.output_tokens);
  ReadKey(j, "input_tokens", v.input_tokens);
  ReadKey(j, "first_token_time", v.first_token_time);
  ReadKey(j, "total_time", v.total_time);
}

void to_json(Json& j, const ChatResponse& v) {
  j = Json::object();
  j["headers"] = v.headers.empty() ? Json(nullptr) : Json(v.headers);
  j["body"] = v.body;
  j["statusCodeValue"] = v.statusCodeValue;
  j["statusCode"] = v.statusCode;
}
void from_json(const Json& j, ChatResponse& v) {
  ReadKey(j, "headers", v.headers);
  ReadKey(j, "body", v.body);
  ReadKey(j, "statusCodeValue", v.statusCodeValue);
  ReadKey(j, "statusCode", v.statusCode);
}

base::Result<ChatBody> NewChatBody(const std::string& body) {
  ChatBody out;
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return base::Failf("unmarshal to Chat body: {}", j.is_discarded() ? "invalid JSON" : "not an object");
  }
  try {
    if (const Json* o = FindKey(j, "output")) out.output = *o;
    ReadKey(j, "usage", out.usage);
    ReadKey(j, "request_id", out.request_id);
  } catch (const std::exception& e) {
    return base::Failf("unmarshal to Chat body: {}", e.what());
  }
  if (out.output.is_null()) return base::Failf("no valid chat output. body text: {}", body);
  if (!out.output.is_object()) return base::Failf("unmarshal to OpenAI Output: output is not an object");
  OpenAIOutput oa;
  try {
    if (const Json* cs = FindKey(out.output, "choices"); cs && !cs->is_null()) {
      if (!cs->is_array()) return base::Failf("unmarshal to OpenAI Output: choices is not a list");
      for (const Json& c : *cs) {
        OpenAIOutputChoice ch;
        if (const Json* m = FindKey(c, "message"); m && m->is_object()) {
          if (const Json* ct = FindKey(*m, "content")) ch.message.content = *ct;
          ReadKey(*m, "reasoning_content", ch.message.reasoning_content);
          ReadKey(*m, "role", ch.message.role);
        }
        ReadKey(c, "finish_reason", ch.finish_reason);
        oa.choices.push_back(std::move(ch));
      }
    }
  } catch (const std::exception& e) {
    return base::Failf("unmarshal to OpenAI Output: {}", e.what());
  }
  for (auto& ch : oa.choices) {
    Json& c = ch.message.content;
    if (c.is_string() || c.is_null()) continue;
    if (!c.is_array()) return base::Failf("unmarshal to OpenAI Output Message Content: content is neither text nor a list");
    Json list = Json::array();
    for (const Json& e : c) {
      if (!e.is_object()) return base::Failf("unmarshal to OpenAI Output Message Content: element is not an object");
      OpenAIOutputMessageContent mc;
      try {
        ReadKey(e, "text", mc.text);
      } catch (const std::exception& ex) {
        return base::Failf("unmarshal to OpenAI Output Message Content: {}", ex.what());
      }
      list.push_back(Json{{"text", mc.text}});
    }
    c = std::move(list);
  }
  bool openai = !oa.choices.empty() &&
                (oa.choices[0].message.content.is_string() ||
                 (oa.choices[0].message.content.is_array() && !oa.choices[0].message.content.empty()));
  if (openai) {
    out.openai = std::move(oa);
    return out;
  }
  ObsoleteOutput ob;
  try {
    ReadKey(out.output, "finish_reason", ob.finish_reason);
    ReadKey(out.output, "text", ob.text);
    ReadKey(out.output, "reasoning_text", ob.reasoning_text);
  } catch (const std::exception& e) {
    return base::Failf("unmarshal to Obsolete Output: {}", e.what());
  }
  out.obsolete = std::move(ob);
  return out;
}

std::string SanitizeStreamText(const std::string& text) {
  if (text.empty()) return text;
  static const std::string kRepl = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  bool last_bad = false;
  while (i < n) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      ok = !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
             (cp >= 0xD800 && cp <= 0xDFFF));
    }
    if (!ok) {
      // Like a UTF-8 decoder: a truncated but valid prefix counts as one bad character.
      size_t skip = 1;
      if (len > 1) {
        while (skip < len && i + skip < n && (s[i + skip] & 0xC0) == 0x80) ++skip;
        if (i + skip < n || skip == len) skip = 1;  // only a cut at the very end is swallowed whole
      }
      out += kRepl;
      last_bad = true;
      i += skip;
      continue;
    }
    out.append(text, i, len);
    last_bad = len == 3 && text.compare(i, 3, kRepl) == 0;
    i += len;
  }
  if (last_bad && out.size() >= 3 && out.compare(out.size() - 3, 3, kRepl) == 0) out.resize(out.size() - 3);
  return out;
}

std::string ChatBody::GetOutputText() const {
  std::string t;
  if (openai) {
    if (openai->choices.empty()) return "";
    const Json& c = openai->choices[0].message.content;
    if (c.is_string()) t = c.get<std::string>();
    else if (c.is_array() && !c.empty()) t = c[0].value("text", "");
  } else if (obsolete) {
    t = obsolete->text;
  }
  return SanitizeStreamText(t);
}

std::string ChatBody::GetReasoningText() const {
  std::string t;
  if (openai) {
    if (!openai->choices.empty()) t = openai->choices[0].message.reasoning_content;
  } else if (obsolete) {
    t = obsolete->reasoning_text;
  }
  return SanitizeStreamText(t);
}

std::string ReplaceAllContextInfo(const std::string& question) {
  static const RE2 pattern(R"(\{\{(.+?)\}\})");
  std::string out;
  re2::StringPiece input(question);
  re2::StringPiece g[2];
  size_t pos = 0;
  while (pos < question.size() && pattern.Match(input, pos, question.size(), RE2::UNANCHORED, g, 2)) {
    size_t start = static_cast<size_t>(g[0].data() - question.data());
    out.append(question, pos, start - pos);
    if (!StartsWith(g[1], "useContext:")) out.append(g[0].data(), g[0].size());
    pos = start + g[0].size();
  }
  if (pos < question.size()) out.append(question, pos, std::string::npos);
  return out;
}

}  // namespace kemor::definition
