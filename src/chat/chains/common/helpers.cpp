#include "chat/chains/common/helpers.h"

#include <fmt/format.h>

#include <mutex>

#include "agent-graph/tokenizer/tokenizer.h"
#include "util/record_io.h"
#include "util/utf8.h"

namespace kemor::chat::chains::common {

KEMOR_RECORD_JSON_LOOSE(CommonAgentIntentDetectionResult)
KEMOR_RECORD_JSON_LOOSE(RequirementAnalysisResult)
KEMOR_RECORD_JSON_LOOSE(ChatTokenCountInfo)
KEMOR_RECORD_JSON_LOOSE(ChatModelInfo)

using definition::Json;

void TimeRecorder::Record(const std::string& name, std::chrono::milliseconds elapsed) {
  std::unique_lock lk(mu_);
  costs_[name] = elapsed.count();
}

void TimeRecorder::RecordExtra(const std::string& key, const std::string& value) {
  std::unique_lock lk(mu_);
  extra_[key] = value;
}

std::map<std::string, std::string> TimeRecorder::Export() const {
  std::shared_lock lk(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : costs_) out[k] = std::to_string(v);
  for (const auto& [k, v] : extra_) out[k] = v;
  return out;
}

bool GetBooleanValue(const Values& values, std::string_view key, bool def) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return def;
  if (const auto* b = std::any_cast<bool>(&it->second)) return *b;
  if (const auto* s = std::any_cast<std::string>(&it->second)) {
    static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    for (const char* t : kTrue) {
      if (*s == t) return true;
    }
    return false;
  }
  return def;
}

std::string GetString(const Values& values, std::string_view key) {
  auto it = values.find(std::string(key));
  if (it == values.end()) return "";
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return "";
}

Json ChatContextAsMap(const Json& chatContext) {
  if (chatContext.is_object()) return chatContext;
  return Json::object();
}

namespace {
std::string TextEntry(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return "";
  return it->get<std::string>();
}
}  // namespace

std::string HeadCutToTokenLimit(std::string_view text, int64_t minLength, int64_t step, int64_t tokenLimit) {
  int64_t keep = static_cast<int64_t>(text.size());
  if (step <= 0) return std::string(text);
  for (;;) {
    if (keep < minLength || keep < step) break;
    std::string_view head = ::kemor::util::TruncateUtf8(text, static_cast<size_t>(keep));
    if (agent_graph::tokenizer::CalDravoTokenCount(head) < tokenLimit) break;
    keep -= step;
  }
  return std::string(::kemor::util::TruncateUtf8(text, static_cast<size_t>(keep)));
}

std::string GetUserInputQuery(const Json& chatContext) {
  Json m = ChatContextAsMap(chatContext);
  std::string text = TextEntry(m, "text");
  std::string code = TextEntry(m, "code");
  if (code.empty()) return text;
  std::string language = TextEntry(m, "language");
  code = HeadCutToTokenLimit(code, 500, 100, 2000);
  return fmt::format("{}\n ```{}\n{}\n```", text, language, code);
}

std::string GetUserInputQueryWithoutCode(const Json& chatContext) { return TextEntry(ChatContextAsMap(chatContext), "text"); }

std::string GetUserInputQueryTrimCode(const Json& chatContext) {
  std::string text = TextEntry(ChatContextAsMap(chatContext), "text");
  const size_t first = text.find("```");
  if (first == std::string::npos || first == 0) return text;
  const size_t last = text.rfind("```");
  if (last == first) return text;
  return text.substr(0, first) + text.substr(last + 3);
}

std::string GetPreferredLanguage(const Json& chatContext) {
  return TextEntry(ChatContextAsMap(chatContext), "preferredLanguage");
}

std::string GetPreferredLanguageForRemoteAgent(const Json& chatContext) {
  std::string l = GetPreferredLanguage(chatContext);
  return l.empty() ? "en" : l;
}

bool RequirementAnalysisResult::IsCodeModify() const { return !(code_modify == "NO" || code_modify == "no"); }

}  // namespace kemor::chat::chains::common
