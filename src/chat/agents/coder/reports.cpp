#include "chat/agents/coder/reports.h"

#include "agent-graph/definition/message.h"
#include "base/task_pool.h"
#include "chat/agents/support/tool_exec.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"

namespace kemor::chat::agents::coder {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;
using ::kemor::core::telemetry::EventData;

std::optional<std::string> FilePathOf(const ag::ToolCall& call) {
  auto args = ag::Json::parse(call.Function.Arguments, nullptr, false);
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("file_path");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

size_t CountOf(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (size_t pos = s.find(part); pos != std::string::npos; pos = s.find(part, pos + part.size())) ++n;
  return n;
}

int ParseCount(std::string part, std::string_view suffix) {
  part = std::string(base::TrimSpace(part));
  if (!part.empty()) part.erase(0, 1);
  if (part.size() >= suffix.size() && part.compare(part.size() - suffix.size(), suffix.size(), suffix) == 0) {
    part.resize(part.size() - suffix.size());
  }
  part = std::string(base::TrimSpace(part));
  try {
    return std::stoi(part);
  } catch (...) {
    return 0;
  }
}

// The status of one edit's result, "_EMPTY" for an assistant message without text and "_+a-r" for its
// line changes.
std::string ClassifyEditResult(const std::string& result, const std::string& assistantContent) {
  std::string status;
  if (result.find("partial success") != std::string::npos) {
    status = "PARTIAL_SUCCESS";
  } else if (result.find(" success") != std::string::npos) {
    status = "SUCCESS";
  } else if (result.find("SHOULD fetch latest content via read_file to prevent invalid string generation") !=
             std::string::npos) {
    status = "ERROR_UNMATCH";
  } else if (result.find("has reached the token limit. Please explain the issue, then use the tool again and reduce "
                         "the output content by half.") != std::string::npos) {
    status = "ERROR_LONG";
  } else {
    status = "ERROR";
  }
  if (assistantContent.empty()) status += "_EMPTY";
  if (auto pos = result.find("line changes:"); pos != std::string::npos) {
    std::string rest = result.substr(pos + std::string_view("line changes:").size());
    rest = rest.substr(0, rest.find('\n'));
    int added = 0, removed = 0;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t comma = rest.find(',', start);
      if (comma == std::string::npos) comma = rest.size();
      std::string part(base::TrimSpace(std::string_view(rest).substr(start, comma - start)));
      if (!part.empty() && part.front() == '+') added = ParseCount(part, "added");
      if (!part.empty() && part.front() == '-') removed = ParseCount(part, "removed");
      start = comma + 1;
    }
    status += fmt::format("_+{}-{}", added, removed);
  }
  return status;
}

}  // namespace

std::optional<EventData> buildConsecutiveEditReport(const std::string& sessionId, const std::string& requestId,
                                                    const ag::ToolCall& call, const ReportMessages& messages,
                                                    size_t position) {
  if (!support::IsEditFileTool(call.Function.Name)) return std::nullopt;
  auto target = FilePathOf(call);
  if (!target || messages.empty()) return std::nullopt;
  auto& flags = ::kemor::core::experiment::ConfigService();
  const int64_t lineLimit = flags.GetIntConfigValue("edit.file.consecutive.content.line.limit", "client", 3);
  const int64_t charLimit = flags.GetIntConfigValue("edit.file.consecutive.content.char.limit", "client", 100);

  std::string lastResultId, lastResult, consecutiveId, statuses;
  bool haveLength = false;
  size_t contentLength = 0;
  int counted = 0;
  std::vector<std::string> statusList;  // newest first
  for (size_t i = std::min(position, messages.size() - 1) + 1; i-- > 0;) {
    const auto& m = messages[i];
    if (!m) continue;
    if (!m->ToolCallID.empty()) {
      lastResultId = m->ToolCallID;
      lastResult = m->Content;
      if (!haveLength) {
        contentLength = m->Content.size();
        haveLength = true;
      }
      continue;
    }
    if (m->Role == ag::kRoleUser) break;
    if (m->Role != ag::kRoleAssistant) continue;
    const ag::ToolCall* joined = nullptr;
    for (const auto& c : m->ToolCalls) {
      if (c.ID == lastResultId) joined = &c;
    }
    if (joined == nullptr || !support::IsEditFileTool(joined->Function.Name)) break;
    auto path = FilePathOf(*joined);
    if (!path || *path != *target) break;
    consecutiveId = joined->ID;
    const std::string status = ClassifyEditResult(lastResult, m->Content);
    statuses += status + ",";
    statusList.push_back(status);
    ++counted;
    if (static_cast<int64_t>(std::count(m->Content.begin(), m->Content.end(), '\n')) > lineLimit ||
        static_cast<int64_t>(m->Content.size()) > charLimit) {
      break;
    }
  }
  if (counted < 2) return std::nullopt;

  int emptyRuns = 0, emptyCount = 0, successCount = 0;
  bool inEmptyRun = false;
  for (const auto& s : statusList) {
    const bool empty = s.find("EMPTY") != std::string::npos;
    if (empty) ++emptyCount;
    if (empty && !inEmptyRun) ++emptyRuns;
    inEmptyRun = empty;
    if (s.find("SUCCESS") != std::string::npos) ++successCount;
  }
  const int64_t consecutive =
      static_cast<int64_t>(CountOf(statuses, ",")) - static_cast<int64_t>(CountOf(statuses, "EMPTY"));
  return EventData{{"type", "consecutive"},
                   {"session_id", sessionId},
                   {"request_id", requestId},
                   {"tool_call_id", call.ID},
                   {"tool_call_name", call.Function.Name},
                   {"tool_call_count", std::to_string(counted)},
                   {"tool_call_error_msg", statuses},
                   {"consecutive_tool_call_id", consecutiveId},
                   {"consecutive_count", std::to_string(consecutive)},
                   {"empty_consecutive_count", std::to_string(emptyRuns)},
                   {"first_result", statusList.back()},
                   {"current_result", statusList.front()},
                   {"empty_content_edit_count", std::to_string(emptyCount)},
                   {"success_edit_count", std::to_string(successCount)},
                   {"content_length", std::to_string(contentLength)},
                   {"search_replace_mode", std::to_string(service::SearchReplaceMode())}};
}

void reportToolCallException(const std::string& sessionId, const std::string& requestId, const ag::ToolCall& call,
                             const ReportMessages& messages, size_t position) {
  auto data = buildConsecutiveEditReport(sessionId, requestId, call, messages, position);
  if (!data) return;
  base::Go([requestId, data = std::move(*data)]() mutable {
    ::kemor::core::telemetry::Report("agent-tool-call-exception", requestId, std::move(data));
  });
}

void ReportError(const base::Context& ctx, const std::string& sessionId, const std::string& requestId, int64_t finishCode,
                 const std::optional<base::Error>& err, bool uncaught) {
  try {
    EventData data{{"session_id", sessionId},
                   {"request_id", requestId},
                   {"request_set_id", requestId},
                   {"chat_record_id", requestId},
                   {"finish_code", std::to_string(finishCode)},
                   {"uncaught", uncaught ? "true" : "false"}};
    base::Go([ctx = base::WithoutCancel(ctx), requestId, err, data = std::move(data)] {
      ::kemor::core::stable::ReportCommonError(ctx, "common-dev-agent-chat-error", requestId, err, data);
    });
  } catch (const std::exception& e) {
    lg::Default().Errorf("Error occurred in reportError: {}", e.what());
  }
}

EventData buildChatFinishReport(const std::string& sessionId, const std::string& requestId,
                                const std::string& finishStatus, int64_t finishCode, const std::string& reason) {
  return EventData{{"session_id", sessionId},         {"request_id", requestId},
                   {"request_set_id", requestId},     {"chat_record_id", requestId},
                   {"finish_status", finishStatus},   {"finish_code", std::to_string(finishCode)},
                   {"reason", reason}};
}

void reportChatFinish(const std::string& sessionId, const std::string& requestId, const std::string& finishStatus,
                      int64_t finishCode, const std::string& reason) {
  auto data = buildChatFinishReport(sessionId, requestId, finishStatus, finishCode, reason);
  base::Go([requestId, data = std::move(data)]() mutable {
    ::kemor::core::telemetry::Report("chat-ai-developer-process-finish", requestId, std::move(data));
  });
}

}  // namespace kemor::chat::agents::coder
