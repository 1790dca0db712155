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

bool StartsWith(re2::StringPiece s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::string_view(s.data(), prefix.size()) == prefix;
}

}  // namespace

KEMOR_RECORD_JSON_TOLERANT(ChatHistoryItem)
KEMOR_RECORD_JSON_TOLERANT(AgentPromptHistoryItem)
KEMOR_RECORD_JSON_TOLERANT(PatchItem)
KEMOR_RECORD_JSON_TOLERANT(CustomModelConfig)
KEMOR_RECORD_JSON_TOLERANT(RemoteChatAsk)
KEMOR_RECORD_JSON_TOLERANT(LlmUsage)
KEMOR_RECORD_JSON_TOLERANT(ChatResponse)

base::Result<ChatResponse> DecodeChatResponse(std::string_view data) {
  auto j = Json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Failf("invalid character in envelope");
  try {
    return j.get<ChatResponse>();
  } catch (const std::exception& e) {
    return base::Failf("{}", e.what());
  }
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
