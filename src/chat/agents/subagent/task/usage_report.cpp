#include "chat/agents/subagent/task/usage_report.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "chat/chains/common/helpers.h"
#include "chat/service/session_service.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"
#include "util/utf8.h"
#include "core/errors/errors.h"

namespace kemor::chat::agents::subagent::task {

namespace {

namespace lg = ::kemor::common::logging;
constexpr size_t kReportedPromptMaxBytes = 100;

void SendUsageReport(const std::string& parentToolCallId, const std::string& sessionType,
                     const std::string& modelTaskId, const definition::AskParams& subAsk, int64_t runTimeMs,
                     int64_t responseLength) {
  auto store = ::kemor::chat::service::SessionServiceManager();
  auto rows = store ? store->GetChatMessageByRequest(subAsk.requestId)
                    : base::Result<std::vector<definition::ChatMessage>>(base::Fail("chat session store is not ready"));
  if (!rows) {
    lg::Default().Errorf("reportChatTokenMessage error. error: {}", rows.error());
    return;
  }
  std::string model;
  int64_t maxInputTokens = 0;
  if (modelTaskId == "common") {
    if (auto cfg = ::kemor::chat::util::PrepareModelConfig(subAsk)) {
      model = cfg->key;
      maxInputTokens = cfg->max_input_tokens;
    }
  } else {
    model = modelTaskId;
  }
  const SubAgentUsage u = CountSubAgentUsage(*rows, maxInputTokens, [&](const std::string& id, const std::string& info) {
    (void)store->UpdateChatMessageTokenInfo(id, info);
  });
  ::kemor::core::telemetry::EventData data{
      {"model", model},
      {"mode", subAsk.mode},
      {"session_id", subAsk.sessionId},
      {"request_id", subAsk.requestId},
      {"prompt_tokens", std::to_string(u.PromptTokens)},
      {"completion_tokens", std::to_string(u.CompletionTokens)},
      {"cached_tokens", std::to_string(u.CachedTokens)},
      {"tool_call_times", std::to_string(u.ToolCallTimes)},
      {"model_call_times", std::to_string(u.ModelCallTimes)},
      {"max_input_tokens", std::to_string(maxInputTokens)},
      {"parallel_tool_call_times", std::to_string(u.ParallelToolCallTimes)},
      {"parent_tool_call_id", parentToolCallId},
      {"session_type", sessionType},
      {"agent_run_time", std::to_string(runTimeMs)},
      {"response_content_tokens", std::to_string(responseLength)},
  };
  std::string text;
  try {
    text = nlohmann::json(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    lg::Default().Errorf("reportChatTokenMessage json.Marshal error. error: {}", e.what());
    return;
  }
  lg::Default().Infof("[subagent total usage count] parentToolCallId={}, sessionType={}, data:{}", parentToolCallId,
                      sessionType, text);
  ::kemor::core::telemetry::Report("chat-llm-token-info", subAsk.requestId, std::move(data));
}

}  // namespace

std::string CutSubAgentPrompt(std::string_view prompt) {
  if (prompt.size() <= kReportedPromptMaxBytes) return std::string(prompt);
  return std::string(::kemor::util::TruncateUtf8(prompt, kReportedPromptMaxBytes)) + "...";
}

SubAgentUsage CountSubAgentUsage(const std::vector<definition::ChatMessage>& messages, int64_t maxInputTokens,
                                 const TokenInfoStore& store) {
  SubAgentUsage u;
  bool afterAssistant = false;
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.role == "tool") {
      if (afterAssistant && i > 0 && messages[i - 1].role == "tool") {
        ++u.ParallelToolCallTimes;
        afterAssistant = false;
      }
      ++u.ToolCallTimes;
    } else if (m.role == "assistant") {
      ++u.ModelCallTimes;
      afterAssistant = true;
      ::kemor::chat::chains::common::ChatTokenCountInfo info;
      try {
        info = nlohmann::ordered_json::parse(m.tokenInfo).get<::kemor::chat::chains::common::ChatTokenCountInfo>();
      } catch (const std::exception&) {
        continue;
      }
      info.max_input_tokens = maxInputTokens;
      if (store) store(m.id, nlohmann::ordered_json(info).dump());
      u.PromptTokens += info.prompt_tokens;
      u.CompletionTokens += info.completion_tokens;
      u.CachedTokens += info.cached_tokens;
    }
  }
  return u;
}

void reportSubAgentStart(const std::string& parentToolCallId, const std::string& parentSessionId,
                         const std::string& parentRequestId, const std::string& sessionType,
                         const std::string& sessionId, const std::string& requestId, const std::string& prompt) {
  ::kemor::core::telemetry::EventData data{
      {"parent_tool_call_id", parentToolCallId}, {"parent_session_id", parentSessionId},
      {"parent_request_id", parentRequestId},    {"session_type", sessionType},
      {"session_id", sessionId},                 {"request_id", requestId},
      {"prompt", CutSubAgentPrompt(prompt)},
  };
  lg::Default().Infof("[subagent start] parentToolCallId={}, sessionType={}, sessionId={}, requestId={}",
                      parentToolCallId, sessionType, sessionId, requestId);
  ::kemor::core::telemetry::Report("subagent-start", requestId, std::move(data));
}

void reportChatTokenMessage(const std::string& parentToolCallId, const std::string& sessionType,
                            const std::string& modelTaskId, const definition::AskParams& subAsk, int64_t runTimeMs,
                            int64_t responseLength) {
  try {
    SendUsageReport(parentToolCallId, sessionType, modelTaskId, subAsk, runTimeMs, responseLength);
  } catch (...) {
    std::string what = ::kemor::core::errors::GetRecoverMessage(std::current_exception());
    if (what.empty()) what = "unknown";
    lg::Default().Errorf("[{}] reportChatTokenMessage panic: {} panic stack: {}", subAsk.requestId, what,
                         ::kemor::core::stable::CaptureStack());
  }
}

}  // namespace kemor::chat::agents::subagent::task
