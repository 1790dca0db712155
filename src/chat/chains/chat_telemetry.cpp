#include "chat/chains/chat_telemetry.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/user_info.h"
#include "base/chan.h"
#include "chat/agents/support/chat_context.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/chains/stop/stop.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_service.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "config/settings_ops.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "service/back_flow/agent_report.h"
#include "service/back_flow/gate.h"
#include "service/back_flow/memory_rules.h"

namespace kemor::chat::chains {

namespace bf = ::kemor::service::back_flow;
using definition::Json;
using ::kemor::util::chain::Values;

namespace {

std::string KeyOf(std::string_view k) { return std::string(k); }

// A chain value handed to the report as it is: JSON, text or nothing.
std::optional<nlohmann::ordered_json> ChainValueAsJson(const Values& out, std::string_view key) {
  auto it = out.find(std::string(key));
  if (it == out.end() || !it->second.has_value()) return std::nullopt;
  if (const auto* j = std::any_cast<Json>(&it->second)) return *j;
  if (const auto* s = std::any_cast<std::string>(&it->second)) return nlohmann::ordered_json(*s);
  if (const auto* p = std::any_cast<std::shared_ptr<Json>>(&it->second); p && *p) return **p;
  return std::nullopt;
}

// A turn whose transcript the back-flow report covers.
bool QualifiesForBackFlow(const definition::AskParams& ask, const Values* output) {
  if (ask.sessionType == "quest") return true;
  if (ask.sessionType == "assistant" && (ask.mode == "agent" || ask.mode == "chat")) return true;
  if (output) {
    if (const bool* need = ::kemor::util::chain::Get<bool>(*output, KeyOf(common::KeyChatNeedBackFlow))) return *need;
  }
  return false;
}

bool UserAgreedToDataPolicy() {
  auto user = auth::GetCachedUserInfo();
  return user.has_value() && user->DataPolicyAgreed;
}

// The changed files of the turn for the finish report.
std::vector<bf::FileDiffInfo> ChangedFiles(const std::shared_ptr<agents::support::ChatContext>& cc,
                                           const definition::AskParams& ask,
                                           const std::vector<definition::WorkingSpaceFileVO>& files) {
  if (ask.chatTask == "INLINE_EDIT") return {};
  if (ask.sessionType == "quest" && ask.mode == "design") {
    bf::FileDiffInfo design;
    std::optional<definition::TaskSessionInfo> info = cc ? cc->GetQuestTaskSessionInfo() : std::nullopt;
    if (info && info->TaskInfo && !info->TaskInfo->designPath.empty()) {
      design.FilePath = info->TaskInfo->designPath;
      std::ifstream in(design.FilePath, std::ios::binary);
      std::stringstream buf;
      if (in) buf << in.rdbuf();
      if (!in || in.bad()) {
        ::kemor::common::logging::Default().Errorf("[back-flow][{}][{}] read design file error, path={}, error={}",
                                                   ask.sessionId, ask.requestId, design.FilePath,
                                                   std::strerror(errno));
      } else {
        design.Content = buf.str();
      }
    }
    return {design};
  }
  return bf::GetChatFileDiffInfos(base::Background(), ask.sessionId, ask.requestId, files);
}

}  // namespace

ChatTokenUsage countChatTokenUsage(const std::vector<definition::ChatMessage>& messages, int64_t maxInputTokens,
                                   const std::function<void(const std::string&, const std::string&)>& rewrite) {
  ChatTokenUsage u;
  bool afterAssistant = false;
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.role == "tool") {
      if (afterAssistant && i > 0 && messages[i - 1].role == "tool") {
        afterAssistant = false;
        ++u.parallelToolCallTimes;
      }
      ++u.toolCallTimes;
    } else if (m.role == "assistant") {
      ++u.modelCallTimes;
      afterAssistant = true;
      common::ChatTokenCountInfo info;
      try {
        info = nlohmann::ordered_json::parse(m.tokenInfo).get<common::ChatTokenCountInfo>();
      } catch (const std::exception&) {
        continue;
      }
      info.max_input_tokens = maxInputTokens;
      if (rewrite) {
        try {
          rewrite(m.id, nlohmann::ordered_json(info).dump());
        } catch (const nlohmann::json::exception&) {
          // Not writable as JSON: the stored value stays.
        }
      }
      u.promptTokens += info.prompt_tokens;
      u.completionTokens += info.completion_tokens;
      u.cachedTokens += info.cached_tokens;
    }
  }
  return u;
}

void reportChatTokenMessage(const definition::AskParams& ask) {
  auto logger = ::kemor::common::logging::Default();
  try {
    auto store = service::SessionServiceManager();
    if (!store) {
      logger.Errorf("reportChatTokenMessage error. error: {}", "session service is not ready");
      return;
    }
    auto messages = store->GetChatMessageByRequest(ask.requestId);
    if (!messages) {
      logger.Errorf("reportChatTokenMessage error. error: {}", messages.error());
      return;
    }
    std::string model;
    int64_t maxInput = 0;
    if (auto mc = util::PrepareModelConfig(ask)) {
      model = mc->key;
      maxInput = mc->max_input_tokens;
    }
    auto usage = countChatTokenUsage(*messages, maxInput, [&](const std::string& id, const std::string& tokenInfo) {
      if (auto s = store->UpdateChatMessageTokenInfo(id, tokenInfo); !s) {
        logger.Warnf("update chat message token info error. id: {}, error: {}", id, s.error());
      }
    });
    core::telemetry::EventData data{
        {"model", model},
        {"mode", ask.mode},
        {"session_id", ask.sessionId},
        {"request_id", ask.requestId},
        {"prompt_tokens", std::to_string(usage.promptTokens)},
        {"completion_tokens", std::to_string(usage.completionTokens)},
        {"cached_tokens", std::to_string(usage.cachedTokens)},
        {"tool_call_times", std::to_string(usage.toolCallTimes)},
        {"model_call_times", std::to_string(usage.modelCallTimes)},
        {"max_input_tokens", std::to_string(maxInput)},
        {"parallel_tool_call_times", std::to_string(usage.parallelToolCallTimes)},
    };
    std::string text;
    try {
      text = nlohmann::json(data).dump();
    } catch (const nlohmann::json::exception& e) {
      logger.Errorf("reportChatTokenMessage json.Marshal error. error: {}", e.what());
      return;
    }
    logger.Debugf("[total usage count]data:{}", text);
    core::telemetry::Report("chat-llm-token-info", ask.requestId, std::move(data));
  } catch (...) {
    logger.Errorf("[{}] reportChatTokenMessage panic: {}\n{}", ask.requestId,
                  core::errors::GetRecoverMessage(std::current_exception()), core::stable::CaptureStack());
  }
}

void trackTriggerChat(const base::Context&, const definition::AskParams& ask, const std::string& workspacePath) {
  try {
    std::string plugin = "null";
    if (ask.pluginPayloadConfig) plugin = Json(*ask.pluginPayloadConfig).dump();
    core::telemetry::EventData data{
        {"session_type", "AI_CHAT"},       {"chat_task", ask.chatTask},   {"session_id", ask.sessionId},
        {"request_id", ask.requestId},     {"request_set_id", ask.requestId}, {"chat_record_id", ask.requestId},
        {"chat_mode", ask.mode},           {"workspacePath", workspacePath}, {"plugin_config", plugin},
    };
    core::telemetry::Report("zarn_tavish_chat_trigger_info", ask.requestId, std::move(data));
  } catch (...) {
    ::kemor::common::logging::Default().Errorf("[{}] trackTriggerChat panic: {}\n{}", ask.requestId,
                                               core::errors::GetRecoverMessage(std::current_exception()),
                                               core::stable::CaptureStack());
  }
}

void reportContextToVexum(const definition::AskParams& ask,
                          const std::vector<definition::CustomContextProviderExtra>& attached) {
  std::vector<definition::ContextProviderExtraItem> items;
  items.reserve(attached.size());
  for (const auto& p : attached) items.push_back({p.Identifier, p.Name, "system"});
  std::string list;
  try {
    list = Json(items).dump();
  } catch (const std::exception& e) {
    ::kemor::common::logging::Default().Errorf("marshal contextExtraItem error: {}", e.what());
    list = "[]";
  }
  core::telemetry::Report("chat-context-manual-import", ask.requestId,
                          {{"sessionType", ask.sessionType},
                           {"mode", ask.mode},
                           {"chatTask", ask.chatTask},
                           {"contextExtraItem", list}});
}

std::shared_ptr<bf::AgentStartReporter> startAgentBackFlow(const base::Context& ctx, const definition::AskParams& ask,
                                                           const std::string& workspacePath) {
  auto [enabled, reason] = bf::BackFlowEnabled(workspacePath);
  if (!enabled) {
    bf::ReportSkip(ctx, ask.sessionId, ask.requestId, workspacePath, bf::kEventAgentFinish, reason, nullptr);
    return nullptr;
  }
  // An enabled codebase opens the gate by itself; the user's own consent is still required.
  if (!UserAgreedToDataPolicy()) {
    bf::ReportSkip(ctx, ask.sessionId, ask.requestId, workspacePath, bf::kEventAgentFinish,
                   bf::kSkipDataPolicyNotAgree, nullptr);
    return nullptr;
  }
  auto started = bf::NewAgentStartReporterWithTimeout(ctx, ask.sessionId, ask.requestId, workspacePath,
                                                      std::make_shared<const definition::AskParams>(ask));
  if (!started.reporter) {
    bf::SkipInfo skip = started.skip.value_or(bf::SkipInfo{bf::kSkipUnexpected, std::nullopt});
    bf::ReportSkip(ctx, ask.sessionId, ask.requestId, workspacePath, bf::kEventAgentFinish, skip.SkipReason,
                   skip.ExtraInfo ? &*skip.ExtraInfo : nullptr);
    return nullptr;
  }
  fillAgentBackFlowData(ctx, started.reporter, workspacePath, ask.sessionId, ask.requestId);
  return started.reporter;
}

void fillAgentBackFlowData(const base::Context& ctx, const std::shared_ptr<bf::AgentStartReporter>& reporter,
                           const std::string& workspacePath, const std::string&, const std::string&) {
  if (!reporter || !bf::BackFlowAgentMemoryAndRulesEnabled(workspacePath)) return;
  base::Chan<bool> done(1);
  const base::Context bg = base::WithoutCancel(ctx);
  core::stable::GoSafe(
      bg,
      [bg, reporter, workspacePath, done]() mutable {
        auto memory = bf::SerializeMemoryToString(workspacePath);
        reporter->FillMemory(bg, memory ? *memory : "", memory ? std::nullopt : std::optional(memory.error()));
        auto rules = bf::SerializeRulesToString(workspacePath);
        reporter->FillRules(bg, rules ? *rules : "", rules ? std::nullopt : std::optional(rules.error()));
        (void)done.TrySend(true);
      },
      core::stable::SceneBackflow);
  (void)done.RecvFor(std::chrono::seconds(1));
}

void doAgentBackFlow(const std::shared_ptr<agents::support::ChatContext>& cc,
                     const std::shared_ptr<bf::AgentStartReporter>& reporter, const definition::AskParams& ask,
                     const Values* output, const std::string& workspacePath, const std::optional<base::Error>& err) {
  if (!reporter) return;
  const base::Context ctx = cc ? cc->Ctx() : base::Background();
  try {
    if (!QualifiesForBackFlow(ask, output)) {
      bf::Payload extra{{"session_type", ask.sessionType}, {"mode", ask.mode}};
      bf::ReportSkip(ctx, ask.sessionId, ask.requestId, workspacePath, bf::kEventAgentFinish, bf::kSkipInvalidChatMode,
                     &extra);
      return;
    }
    const bool hasAskResult =
        output && ::kemor::util::chain::Get<definition::AskResult>(*output, KeyOf(common::KeyChatAskResult)) != nullptr;
    const bool userStop = !hasAskResult && stop::IsUsrStop(ask.requestId);
    std::vector<bf::ChatMessageRow> rows;
    auto store = service::SessionServiceManager();
    if (store) {
      if (auto msgs = store->GetChatMessageByRequest(ask.requestId)) {
        for (const auto& m : *msgs) rows.push_back({m.content, m.summary});
      }
    }
    std::vector<definition::WorkingSpaceFileVO> files;
    if (auto ws = service::WorkingSpaceServiceManager()) {
      if (auto got = ws->ListWorkingSpaceFileVOsByChatRecord(ctx, ask.sessionId, ask.requestId, true)) files = *got;
    }
    Values out = output ? *output : Values{};
    const base::Context bg = base::WithoutCancel(ctx);
    core::stable::GoSafe(
        bg,
        [bg, cc, reporter, ask, out = std::move(out), rows = std::move(rows), files = std::move(files), hasAskResult,
         userStop, err] {
          bf::AgentFinishInput in;
          in.fileDiffs = ChangedFiles(cc, ask, files);
          in.messages = bf::MessagesWithSummary(rows);
          in.historyMessages = ChainValueAsJson(out, common::KeyHistoryMessages);
          in.systemPromptInput = ChainValueAsJson(out, common::KeyPromptSystemInput);
          in.userPromptInput = ChainValueAsJson(out, common::KeyPromptUserInput);
          in.systemPromptPatches = ChainValueAsJson(out, common::KeySystemPromptPatches);
          if (auto store = service::SessionServiceManager()) {
            if (auto n = store->GetSessionRecordCount(ask.sessionId)) in.sessionRecordCount = *n;
          }
          std::string inlineAnswer;
          if (const auto* s = ::kemor::util::chain::Get<std::string>(out, KeyOf(common::KeyInlineChatResult))) {
            inlineAnswer = *s;
          }
          in.extra = {"inline_chat_response", inlineAnswer,
                      "ask_use_tool", config::GetAskModeUseTools() ? "true" : "false",
                      "call_error", err ? err->String() : "",
                      "has_chat_ask_result", hasAskResult ? "true" : "false",
                      "is_user_stop", userStop ? "true" : "false"};
          bf::ReportAtAgentFinish(bg, reporter, in);
        },
        core::stable::SceneBackflow);
  } catch (...) {
    bf::Payload extra{
        {"error_message",
         "panic recovered in doAgentBackFlow: " + core::errors::GetRecoverMessage(std::current_exception())},
        {"stack_trace", core::stable::CaptureStack()}};
    bf::ReportSkip(ctx, ask.sessionId, ask.requestId, workspacePath, bf::kEventAgentFinish, bf::kSkipUnexpected, &extra);
  }
}

}  // namespace kemor::chat::chains
