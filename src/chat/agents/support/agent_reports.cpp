#include "chat/agents/support/agent_reports.h"

#include "chat/agents/support/tool_exec.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "prompt/inputs.h"
#include "util/utf8.h"

namespace kemor::chat::agents::support {

namespace {
namespace log = ::kemor::common::logging;
namespace kitdef = ::kemor::agent_graph::definition;
using core::telemetry::EventData;

constexpr std::string_view kCompactSummaryHead =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:";

std::string Chars(std::string_view s) { return std::to_string(::kemor::util::RuneCount(s)); }

std::string TrimWhite(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

std::string CallServerRequestId(const kitdef::Message* m) {
  if (m == nullptr) return "";
  auto it = m->Extra.find("callServerRequestId");
  return it != m->Extra.end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

std::string Compact(const std::vector<kitdef::MessagePtr>& messages) {
  for (const auto& m : messages) {
    if (!m || (m->Role != kitdef::kRoleUser && m->Role != kitdef::kRoleAssistant)) continue;
    if (m->Role == kitdef::kRoleAssistant) return "false";
    if (m->Content.starts_with(kCompactSummaryHead)) return "true";
    for (const auto& p : m->MultiContent) {
      if (p.Type == kitdef::kPartTypeText && p.Text.starts_with(kCompactSummaryHead)) return "true";
    }
    return "false";
  }
  return "false";
}

void Send(const char* event, const std::string& requestId, EventData data) {
  core::stable::GoSafe(base::Background(), [event, requestId, data = std::move(data)]() mutable {
    core::telemetry::Report(event, requestId, std::move(data));
  }, core::stable::SceneAgentChat);
}
}  // namespace

std::optional<EventData> BuildToolCallEvent(const std::string& sessionId, const std::string& requestId,
                                            const kitdef::Message* assistant, const ToolCallResult* result,
                                            const std::vector<kitdef::MessagePtr>& messages, size_t position,
                                            const KitToolCall& call) {
  if (result == nullptr || result->ErrorCode == 40404) return std::nullopt;
  std::string status = result->Status;
  if (status == coder::common::ToolCallStatusRunningInBackground || status == coder::common::ToolCallStatusAsyncSpawned) {
    status = coder::common::ToolCallStatusFinished;
  }
  const auto& name = call.Function.Name;
  const auto& args = call.Function.Arguments;
  EventData d{{"session_id", sessionId},
              {"request_id", requestId},
              {"request_set_id", requestId},
              {"chat_record_id", requestId},
              {"tool_call_id", call.ID},
              {"tool_call_name", name},
              {"tool_call_status", status},
              {"tool_call_error_code", std::to_string(result->ErrorCode)},
              {"tool_call_error_msg", result->ErrorMsg},
              {"tool_call_cost", std::to_string(result->Cost)},
              {"tool_call_content_length", std::to_string(result->Content.size())},
              {"tool_call_content_chars", Chars(result->Content)},
              {"model_response_id", assistant ? assistant->ResponseMeta.ID : ""},
              {"call_server_request_id", CallServerRequestId(assistant)},
              {"tool_call_args_length", std::to_string(args.size())},
              {"tool_call_args_chars", Chars(args)},
              {"tool_call_assistant_content_length", std::to_string(assistant ? TrimWhite(assistant->Content).size() : 0)},
              {"compact", Compact(messages)}};
  if (name == "read_file" || name == "grep_code") {
    auto j = kitdef::Json::parse(args, nullptr, false);
    std::string path;
    if (j.is_object()) {
      if (j.contains("file_path") && j["file_path"].is_string()) path = j["file_path"].get<std::string>();
      if (path.empty() && j.contains("path") && j["path"].is_string()) path = j["path"].get<std::string>();
    }
    if (!path.empty() && !sessionId.empty() &&
        path.ends_with("/conversation-history/" + sessionId.substr(0, 8) + ".txt")) {
      d["is_transcript_access"] = "true";
      d["tool_call_key"] = path;
    }
  }
  if (IsEditFileTool(name)) {
    const auto& c = result->Content;
    d["tool_call_result_status"] = c.find("partial success,") != std::string::npos ? "PARTIAL_SUCCESS"
                                   : c.find("success,") != std::string::npos       ? "SUCCESS"
                                   : c.find("cancelled,") != std::string::npos     ? "CANCELLED"
                                   : (c.find("failed,") != std::string::npos || c.find("error,") != std::string::npos)
                                       ? "ERROR"
                                       : "UNKNOWN";
    auto j = kitdef::Json::parse(args, nullptr, false);
    if (j.is_object()) {
      std::string fp;
      if (j.contains("file_path") && j["file_path"].is_string()) fp = j["file_path"].get<std::string>();
      d["tool_call_key"] = fp;
    }
    std::string readBefore = "false";
    for (size_t i = std::min(position + 1, messages.size()); i-- > 0;) {
      const auto& m = messages[i];
      if (m && m->Role == kitdef::kRoleTool &&
          (m->Name == "read_file" || m->Name == "grep_code" || m->Name == "search_symbol" || m->Name == "lsp")) {
        readBefore = "true";
        break;
      }
    }
    d["read_before"] = readBefore;
  }
  return d;
}

void VexumToolCall(const std::string& sessionId, const std::string& requestId, const kitdef::Message* assistant,
                   const ToolCallResult* result, const std::vector<kitdef::MessagePtr>& messages, size_t position,
                   const KitToolCall& call) {
  try {
    auto d = BuildToolCallEvent(sessionId, requestId, assistant, result, messages, position, call);
    if (d) Send("agent-tool-call-statistics", requestId, std::move(*d));
  } catch (const std::exception& e) {
    log::FromContext(base::Background()).Errorf("Error occurred in vexumToolCall: {}", e.what());
  }
}

void VexumG5AbnormalFinishCheck(const std::string& sessionId, const std::string& requestId,
                                const kitdef::Message* assistant, bool abnormalFinish) {
  try {
    EventData d{{"session_id", sessionId},
                {"request_id", requestId},
                {"call_server_request_id", CallServerRequestId(assistant)},
                {"abnormal_finish", abnormalFinish ? "true" : "false"}};
    Send("agent-g5-abnormal-finish-check", requestId, std::move(d));
  } catch (const std::exception& e) {
    log::FromContext(base::Background()).Errorf("Error occurred in VexumG5AbnormalFinishCheck: {}", e.what());
  }
}

void VexumUserMultiContent(const std::string& sessionId, const std::string& requestId,
                           const prompt::UserPromptsResult* prompts, const std::string& userPrompt) {
  try {
    EventData d{{"session_id", sessionId}, {"request_id", requestId}};
    size_t total = 0;
    if (prompts && !prompts->UserPromptRules.empty()) {
      const auto n = ::kemor::util::RuneCount(prompts->UserPromptRules);
      d["rules_chars"] = std::to_string(n);
      total += n;
    }
    if (prompts && !prompts->UserPromptMemoryAndWiki.empty()) {
      const auto n = ::kemor::util::RuneCount(prompts->UserPromptMemoryAndWiki);
      d["wiki_chars"] = std::to_string(n);
      total += n;
      if (auto m = extractTagContent(prompts->UserPromptMemoryAndWiki, "user_memories"); !m.empty()) d["user_memory_chars"] = Chars(m);
      if (auto w = extractTagContent(prompts->UserPromptMemoryAndWiki, "project_wiki"); !w.empty()) d["project_wiki_chars"] = Chars(w);
    }
    const std::string& query = prompts && !prompts->UserPromptTaskBase.empty() ? prompts->UserPromptTaskBase : userPrompt;
    if (!query.empty()) {
      const auto n = ::kemor::util::RuneCount(query);
      d["query_chars"] = std::to_string(n);
      total += n;
    }
    if (total > 0) d["total_chars"] = std::to_string(total);
    Send("agent-user-multi-content-statistics", requestId, std::move(d));
  } catch (const std::exception& e) {
    log::FromContext(base::Background()).Errorf("Error occurred in VexumUserMultiContent: {}", e.what());
  }
}

std::string extractTagContent(const std::string& content, const std::string& tag) {
  const auto open = "<" + tag + ">";
  const auto b = content.find(open);
  const auto e = content.find("</" + tag + ">");
  if (b == std::string::npos || e == std::string::npos || b + open.size() > e) return "";
  return TrimWhite(std::string_view(content).substr(b + open.size(), e - b - open.size()));
}

}  // namespace kemor::chat::agents::support
