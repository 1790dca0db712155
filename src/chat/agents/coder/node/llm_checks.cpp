#include "chat/agents/coder/node/llm_checks.h"

#include <algorithm>
#include <cctype>

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "base/strings.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/support/model_turn.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::coder::node {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;

constexpr int kMaxFailedSearchReplace = 3;
constexpr int kRepeatLookBack = 6;

std::string LowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Sentence ends: ! ? 。 ！ ？ and a full stop at the end or before white space, a quote or ")".
int CountSentenceEnds(std::string_view t) {
  int n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '!' || c == '?') {
      ++n;
    } else if (c == '.') {
      if (i + 1 == t.size()) {
        ++n;
      } else {
        const char next = t[i + 1];
        if (next == '\t' || next == '\n' || next == ' ' || next == '"' || next == '\'' || next == ')') ++n;
      }
    } else if (t.substr(i, 3) == "\xE3\x80\x82" || t.substr(i, 3) == "\xEF\xBC\x81" || t.substr(i, 3) == "\xEF\xBC\x9F") {
      ++n;
      i += 2;
    }
  }
  return n;
}

int CountNonEmptyLines(std::string_view t) {
  int n = 0;
  size_t start = 0;
  while (start <= t.size()) {
    size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    if (!base::TrimSpace(t.substr(start, end - start)).empty()) ++n;
    start = end + 1;
  }
  return n;
}

std::string ModelKeyOfAsk(const definition::AskParams* ask) {
  if (ask == nullptr) return "";
  auto [config, ok] = support::PrepareModelConfig(*ask, 0);
  return ok ? config.Key : "";
}

// The "file_path" of the call answered by a tool message, when the call has the tool message's name.
std::string FilePathOfCall(const std::vector<MessagePtr>& memory, const std::string& toolCallId, const std::string& name) {
  auto [callName, path, found] = getToolCallArgument(memory, toolCallId, "file_path");
  return found && callName == name ? path : "";
}

}  // namespace

bool isAbnormalFinishText(const std::string& content) {
  const std::string text(base::TrimSpace(content));
  if (text.empty() || text == "empty message" || text == "llm_return_empty") return false;
  const int sentences = std::max(1, CountSentenceEnds(text));
  if (sentences > 3 || CountNonEmptyLines(text) > 3) return false;
  static const char* const done[] = {
      "任务已经完成", "任务已完成", "本次任务已经完成", "本次任务已完成", "已经完成本次任务", "已经处理完成",
      "已经修复", "已经解决", "任务已经全部完成", "如果还有其他需求", "如果有其他需求", "all tasks are completed",
      "all tasks have been completed", "task is complete", "task has been completed", "i have completed",
      "i've completed"};
  const std::string lower = LowerAscii(text);
  for (const char* m : done) {
    if (Contains(text, m) || Contains(lower, LowerAscii(m))) return false;
  }
  static const char* const next[] = {"接下来我会", "接下来我将", "下一步我会", "下一步我将",
                                     "之后我会",   "之后我将",   "然后我会",   "然后我将"};
  for (const char* m : next) {
    if (Contains(text, m)) return true;
  }
  static const char* const nextEn[] = {"next i'll",      "next i\u2019ll",      "next i will",      "next, i'll",
                                       "next, i\u2019ll", "next, i will",       "then i'll",        "then i\u2019ll",
                                       "then i will",    "after that i'll",    "after that i\u2019ll", "after that i will"};
  for (const char* m : nextEn) {
    if (Contains(lower, m)) return true;
  }
  return false;
}

bool isAbnormalLLMFinish(const common::CoderAgentState& state) {
  auto memory = state.GetShortTermMemory();
  if (!memory || memory->Messages().empty()) return false;
  const auto& last = memory->Messages().back();
  if (!last || last->Role != ag::kRoleAssistant || !last->ToolCalls.empty()) return false;
  const std::string& id = last->ResponseMeta.ID;
  if (id.size() <= 4 || id.rfind("resp_", 0) != 0) return false;
  return isAbnormalFinishText(last->Content);
}

std::tuple<std::string, std::string, bool> getToolCallArgument(const std::vector<MessagePtr>& messages,
                                                               const std::string& toolCallId, const std::string&) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto& m = *it;
    if (!m || m->Role != ag::kRoleAssistant) continue;
    for (const auto& call : m->ToolCalls) {
      if (call.ID != toolCallId) continue;
      auto args = ag::Json::parse(call.Function.Arguments, nullptr, false);
      if (!args.is_object()) return {call.Function.Name, "", false};
      auto path = args.find("file_path");
      if (path == args.end() || !path->is_string()) return {call.Function.Name, "", false};
      return {call.Function.Name, path->get<std::string>(), true};
    }
  }
  return {"", "", false};
}

void checkEditFileInvalidInvoke(const std::vector<MessagePtr>& toolMessages, const std::vector<MessagePtr>& memory,
                                const definition::AskParams* ask) {
  for (const auto& tm : toolMessages) {
    if (!tm || tm->Name != "edit_file" || tm->ToolCallID.empty()) continue;
    const std::string file = FilePathOfCall(memory, tm->ToolCallID, "edit_file");
    if (file.empty()) continue;
    int failed = 0;
    for (auto it = memory.rbegin(); it != memory.rend(); ++it) {
      const auto& m = *it;
      if (!m || m->Role != ag::kRoleTool || (m->Name != "edit_file" && m->Name != "search_replace")) continue;
      if (FilePathOfCall(memory, m->ToolCallID, m->Name) != file) continue;
      if (m->Name == "edit_file") break;
      if (Contains(m->Content, "edit file by search_replace success") ||
          Contains(m->Content, "edit file by search_replace partial success")) {
        break;
      }
      ++failed;
    }
    if (failed >= kMaxFailedSearchReplace) continue;
    tm->Content += fmt::format(
        "\n\n<system-reminder>\nYour current edit_file operation on file {} will proceed normally this time.\n"
        "However, please note the IMPORTANT RULE for future edits:\nThe edit_file tool should ONLY be used after "
        "THREE consecutive search_replace failures on the same file (current failed count: {}).\nPlease follow this "
        "workflow for all future file edits:\n1. Always try search_replace tool first\n2. Only use edit_file after 3 "
        "consecutive search_replace failures on the same file\n3. After edit_file succeeds, continue using "
        "search_replace for subsequent edits\n</system-reminder>",
        file, failed);
    lg::Default().Warnf("[toolNode] Abnormal edit_file usage detected: file={}, failed_search_replace_count={}", file,
                        failed);
    const std::string requestId = ask ? ask->requestId : "";
    ::kemor::core::telemetry::Report("edit.file.tool.invalid.invoke", requestId,
                                     {{"session_id", ask ? ask->sessionId : ""},
                                      {"request_id", requestId},
                                      {"tool_call_id", tm->ToolCallID},
                                      {"file_path", file},
                                      {"failed_count", std::to_string(failed)},
                                      {"model_key", ModelKeyOfAsk(ask)}});
  }
}

void checkRepeatMessage(const std::vector<MessagePtr>& toolMessages, const std::vector<MessagePtr>& memory,
                        const definition::AskParams* ask, const std::string& hint) {
  if (toolMessages.empty() || !toolMessages.back()) return;
  const int64_t limit =
      ::kemor::core::experiment::ConfigService().GetIntConfigValue("message.repeat.limit", "client", 1);
  std::string latest;
  bool haveLatest = false;
  int gap = 0;
  int64_t repeats = 0;
  for (auto it = memory.rbegin(); it != memory.rend(); ++it) {
    const auto& m = *it;
    if (!m || m->Role != ag::kRoleAssistant) continue;
    if (!haveLatest) {
      latest = std::string(base::TrimSpace(m->Content));
      haveLatest = true;
      continue;
    }
    if (++gap > kRepeatLookBack) break;
    const std::string_view earlier = base::TrimSpace(m->Content);
    if (latest.empty() || earlier != latest) continue;
    if (++repeats < limit) continue;
    toolMessages.back()->Content += "\n\n<system-reminder>\n" + hint + "\n</system-reminder>";
    const std::string requestId = ask ? ask->requestId : "";
    ::kemor::core::telemetry::Report("message-repeat", requestId,
                                     {{"session_id", ask ? ask->sessionId : ""},
                                      {"request_id", requestId},
                                      {"content", latest},
                                      {"model_key", ModelKeyOfAsk(ask)},
                                      {"assistant_gap", std::to_string(gap)},
                                      {"repeat_count", std::to_string(repeats)}});
    return;
  }
}

}  // namespace kemor::chat::agents::coder::node
