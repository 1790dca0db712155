#include "chat/chains/chain/truncate.h"

#include <algorithm>

#include "agent-graph/tokenizer/tokenizer.h"
#include "chat/chains/common/helpers.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "util/json_lenient.h"

namespace kemor::chat::chains::chain {

using definition::Json;

namespace {

constexpr std::string_view kTestcaseTooLongPromptPrefix = "Testcase prompt is too long: ";
constexpr std::string_view kExplainCodeTooLongPromptPrefix = "Explain code prompt is too long: ";

int64_t Tokens(std::string_view s) { return agent_graph::tokenizer::CalDravoTokenCount(s); }

bool IsCodeRelatedTask(const std::string& task) {
  return task == "CODE_GENERATE_COMMENT" || task == "EXPLAIN_CODE" || task == "OPTIMIZE_CODE";
}

std::string JsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class T>
T Decode(const Json& j) {
  T v;
  (void)::kemor::util::Unmarshal(JsonText(j), v);
  return v;
}

// Decodes a context whose large text fields are taken out first, so that the record conversion handles
// only the small rest; a large field that is not text is left to the conversion (and lost there).
template <class T>
T DecodeWithTexts(const Json& j, std::initializer_list<std::pair<const char*, std::string T::*>> texts) {
  Json light = j;
  std::vector<std::pair<std::string T::*, std::string>> taken;
  if (light.is_object()) {
    for (const auto& [key, field] : texts) {
      auto it = light.find(key);
      if (it == light.end() || !it->is_string()) continue;
      taken.emplace_back(field, std::move(it->template get_ref<std::string&>()));
      light.erase(it);
    }
  }
  T v = Decode<T>(light);
  for (auto& [field, text] : taken) v.*field = std::move(text);
  return v;
}

// Moves start forward past continuation bytes so that the tail begins with a whole character.
size_t CharStart(std::string_view s, size_t pos) {
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// Keeps references in order while they fit; stops once less than 100 tokens are left.
std::vector<definition::CodeReference> FilterReferences(const std::vector<definition::CodeReference>& refs,
                                                        int64_t limit, int64_t& total, bool& dropped) {
  std::vector<definition::CodeReference> kept;
  dropped = false;
  for (const auto& r : refs) {
    const int64_t cost = Tokens(r.code) + Tokens(r.modulePath);
    if (total + cost <= limit) {
      kept.push_back(r);
      total += cost;
      continue;
    }
    dropped = true;
    if (limit - total < 100) break;
  }
  if (kept.size() < refs.size()) dropped = true;
  return kept;
}

}  // namespace

int64_t ChunkLimit(const std::string& name) { return config::GlobalTruncateConfig().GetChunkLimit(name); }

std::string truncatePrompt(const std::string& taskName, const std::string& text, int64_t n, bool isCode) {
  if (text.empty() || taskName.empty() || n < 0 || n >= static_cast<int64_t>(text.size())) return text;
  ::kemor::common::logging::Default().Debugf("{}truncate {} prompt from length {} to {}\n", kTestcaseTooLongPromptPrefix,
                                    taskName, text.size(), n);
  std::string_view sv(text);
  size_t from = CharStart(sv, sv.size() - static_cast<size_t>(n));
  std::string_view tail = sv.substr(from);
  if (isCode) {
    if (size_t nl = tail.find('\n'); nl != std::string_view::npos) tail = tail.substr(nl + 1);
  }
  return std::string(tail);
}

std::string truncateTextToLimit(std::string_view text, int64_t minLength, int64_t truncateStep, int64_t tokenLimit) {
  return common::HeadCutToTokenLimit(text, minLength, truncateStep, tokenLimit);
}

void truncateFreeInputChatContext(definition::FreeInputChatContext& c) {
  const int64_t limit = ChunkLimit("chat.common");
  if (Tokens(c.text) > limit) c.text = truncatePrompt("FREE_INPUT", c.text, limit, false);
}

void truncateTestCaseChatContext(definition::TestcaseGenerationChatContext& c) {
  if (!c.testCode.empty() && !c.filePath.empty() && !c.fileName.empty()) c.code.clear();
  c.selectionCode.clear();
  c.fileCode.clear();
  const int64_t limit = ChunkLimit("chat.testcase");
  std::string content;
  if (!c.testPackage.empty()) content += c.testPackage + "\n";
  if (!c.testImports.empty()) content += c.testImports + "\n";
  content += c.testCode;
  int64_t total = Tokens(content);
  auto logger = ::kemor::common::logging::Default();
  if (limit < total) {
    logger.Infof("truncateTestCaseChatContext.TestCode exceeds token limit {} truncated", limit);
    c.testCode = truncateTextToLimit(c.testCode, 10000, 2000, limit - Tokens(c.testPackage) - Tokens(c.testImports));
    return;
  }
  bool dropped = false;
  c.referenceCodes = FilterReferences(c.referenceCodes, limit, total, dropped);
  if (dropped) logger.Infof("{} testcase prompt totalTokens after cutting is {}\n", kTestcaseTooLongPromptPrefix, total);
}

void truncateExplainCodeChatContext(definition::ReferencedCodeChatContext& c) {
  c.fileCode.clear();
  const int64_t limit = ChunkLimit("chat.explain_code");
  const int64_t codeTokens = Tokens(c.code);
  auto logger = ::kemor::common::logging::Default();
  if (limit < codeTokens) {
    c.code = truncateTextToLimit(c.code, 6000, 600, limit);
    logger.Infof("explainCodeGenerationCodeDto.Code exceeds token limit {} truncated", limit);
    return;
  }
  int64_t total = codeTokens + Tokens(c.contextCode);
  if (limit < total) {
    c.contextCode = truncateTextToLimit(c.contextCode, 6000, 600, limit - codeTokens);
    logger.Infof("explainCodeGenerationCodeDto.Code exceeds token limit {} truncated", limit - codeTokens);
    return;
  }
  bool dropped = false;
  c.referenceCodes = FilterReferences(c.referenceCodes, limit, total, dropped);
  if (dropped) logger.Infof("{} explain code prompt totalTokens after cutting is {}\n", kExplainCodeTooLongPromptPrefix, total);
}

void truncateChatContextMap(const std::string& chatTask, Json& m, int64_t limit) {
  auto text = [&](const char* key) -> std::string {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (chatTask == "DESCRIPTION_GENERATE_CODE") {
    std::string d = text("description");
    if (static_cast<int64_t>(d.size()) > limit) m["description"] = truncatePrompt(chatTask, d, limit, false);
  } else if (chatTask == "GENERATE_TESTCASE") {
    using T = definition::TestcaseGenerationChatContext;
    auto c = DecodeWithTexts<T>(m, {{"code", &T::code}, {"selectionCode", &T::selectionCode}, {"fileCode", &T::fileCode},
                                    {"testCode", &T::testCode}});
    truncateTestCaseChatContext(c);
    m = Json(c);
  } else if (chatTask == "EXPLAIN_CODE") {
    using T = definition::ReferencedCodeChatContext;
    auto c = DecodeWithTexts<T>(m, {{"code", &T::code}, {"fileCode", &T::fileCode}, {"contextCode", &T::contextCode}});
    truncateExplainCodeChatContext(c);
    m = Json(c);
  } else if (IsCodeRelatedTask(chatTask)) {
    std::string code = text("code");
    if (static_cast<int64_t>(code.size()) > limit) m["code"] = truncatePrompt(chatTask, code, limit, true);
  } else if (chatTask == "SEARCH_TITLE_ASK") {
    // Titles are never cut.
  } else {
    std::string t = text("text");
    if (Tokens(t) > limit) m["text"] = truncatePrompt(chatTask, t, 3 * limit, false);
  }
}

std::string truncateChatContextStr(const std::string& chatTask, const std::string& context, int64_t limit) {
  Json m = Json::parse(context, nullptr, false);
  if (!m.is_object()) return context;
  truncateChatContextMap(chatTask, m, limit);
  return JsonText(m);
}

Json truncateChatContext(const std::string& chatTask, const Json& chatContext) {
  if (chatContext.is_object()) {
    if (chatTask == "FREE_INPUT") {
      Json out = chatContext;
      auto it = out.find("text");
      if (it != out.end() && it->is_string()) {
        definition::FreeInputChatContext c;
        c.text = it->get<std::string>();
        truncateFreeInputChatContext(c);
        *it = c.text;
      }
      return out;
    }
    Json m = chatContext;
    truncateChatContextMap(chatTask, m, ChunkLimit("chat.common"));
    return m;
  }
  if (chatContext.is_string()) return truncateChatContextStr(chatTask, chatContext.get<std::string>(), ChunkLimit("chat.common"));
  return chatContext;
}

std::vector<definition::ChatHistoryItem> TruncateHistoryIfNecessary(std::vector<definition::ChatHistoryItem> history,
                                                                   int64_t limit) {
  if (history.empty()) return history;
  const size_t inputSize = history.size();
  std::vector<definition::ChatHistoryItem> kept;
  int64_t sum = 0;
  auto logger = ::kemor::common::logging::Default();
  for (size_t i = history.size(); i-- > 0;) {
    auto& item = history[i];
    Json ctx = item.chat_context && item.chat_context->is_object() ? *item.chat_context : Json::object();
    Json cut = ctx;
    if (item.chat_task == "GENERATE_TESTCASE" || item.chat_task == "EXPLAIN_CODE") {
      truncateChatContextMap(item.chat_task, cut, ChunkLimit("chat.common"));
    } else {
      truncateChatContextMap(item.chat_task, ctx, ChunkLimit("chat.common"));
      cut = ctx;
      if (item.chat_context) item.chat_context = ctx;
    }
    const std::string cutText = JsonText(cut);
    sum += Tokens(cutText) + Tokens(JsonText(Json(item.chat_answer)));
    if (sum > limit) {
      if (kept.empty()) {
        logger.Infof("chat history length out of limit, try keep one history item. chat task: {}", item.chat_task);
        item.chat_answer = truncatePrompt(item.task_definition_type, item.chat_answer, 3 * limit, false);
        kept.push_back(std::move(item));
      }
      break;
    }
    if (cutText.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    kept.push_back(std::move(item));
  }
  std::reverse(kept.begin(), kept.end());
  if (kept.size() != inputSize) {
    logger.Infof("chat history truncated. input records: {}, after truncated records: {}", inputSize, kept.size());
  }
  return kept;
}

void TruncateRemoteAskParam(definition::RemoteChatAsk& ask) {
  Json ctx = ask.chat_context.value_or(Json());
  Json cut = truncateChatContext(ask.chat_task, ctx);
  if (ask.chat_context) ask.chat_context = cut;
  const int64_t contextTokens = ask.chat_context ? Tokens(JsonText(cut)) : 0;
  int64_t limit = ChunkLimit("chat.common");
  if (ask.chat_task == "GENERATE_TESTCASE") limit = ChunkLimit("chat.testcase");
  if (ask.chat_task == "EXPLAIN_CODE") limit = ChunkLimit("chat.explain_code");
  if (limit < contextTokens) {
    ask.chat_history.clear();
    return;
  }
  ask.chat_history = TruncateHistoryIfNecessary(std::move(ask.chat_history), limit - contextTokens);
}

definition::CodeProblemChatContext TruncateCodeProblemChatContext(definition::CodeProblemChatContext c) {
  const int64_t tokens = Tokens(JsonText(Json(c)));
  const int64_t limit = ChunkLimit("code.problem");
  if (tokens < limit) return c;
  if (!c.fileCode.empty() && !c.errorMessageWithCodeLines.empty()) {
    TruncateErrorMessageNewVersion(limit, c);
  } else {
    truncateErrorMessageOldVersion(c);
  }
  return c;
}

void TruncateErrorMessageNewVersion(int64_t limit, definition::CodeProblemChatContext& c) {
  const int64_t lines = static_cast<int64_t>(c.errorMessageWithCodeLines.size());
  const int64_t perLine = limit / std::max<int64_t>(lines, 5);
  int64_t rest = limit;
  for (auto& line : c.errorMessageWithCodeLines) {
    const int64_t m = Tokens(line.errorMessage);
    const int64_t k = Tokens(line.code);
    if (m + k >= perLine) {
      const int64_t h = perLine / 2;
      const int64_t step = std::max<int64_t>((2 * h) / 4, 1);
      line.errorMessage = truncateTextToLimit(line.errorMessage, 2 * h, step, h);
      line.code = truncateTextToLimit(line.code, 2 * h, step, h);
    }
    rest -= m + k;
  }
  c.fileCode = truncateTextToLimit(c.fileCode, rest, std::max<int64_t>(rest / 2, 2), rest);
}

void truncateErrorMessageOldVersion(definition::CodeProblemChatContext& c) {
  for (auto& e : c.errorMessages) {
    if (Tokens(e) >= 350) e = truncateTextToLimit(e, 200, 50, 350);
  }
  c.code = truncateTextToLimit(c.code, 500, 50, 1000);
}

}  // namespace kemor::chat::chains::chain
