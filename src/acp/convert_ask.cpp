#include "acp/convert_ask.h"

#include "acp-sdk/acp_error.h"
#include "acp-sdk/api/meta.h"

namespace kemor::acp {

namespace {
constexpr int64_t kAcpInvalidParams = -32602;
}

base::Result<definition::AskParams> ConvertAskParams(const acp_sdk::api::PromptRequest& req,
                                                     const ::kemor::common::logging::Logger& logger,
                                                     const std::vector<definition::WorkspaceFolder>&) {
  namespace api = acp_sdk::api;
  const std::string requestId = api::GetString(req.Meta, "ai-coding/request-id");
  if (requestId.empty()) return base::Fail(acp_sdk::ToError({kAcpInvalidParams, "requestId is empty", std::nullopt}));
  std::shared_ptr<api::TextContent> text = req.Prompt.empty() ? nullptr : req.Prompt.front().GetTextContent();
  if (!text) {
    return base::Fail(acp_sdk::ToError({kAcpInvalidParams, "prompt must start with a text block", std::nullopt}));
  }
  definition::AskParams ask;
  ask.requestId = requestId;
  ask.sessionId = req.SessionId;
  ask.chatTask = "FREE_INPUT";
  ask.taskDefinitionType = "system";
  ask.sessionType = "assistant";
  ask.mode = api::GetStringOrDefault(req.Meta, "ai-coding/mode", "");
  if (ask.mode.empty()) ask.mode = "agent";
  ask.source = 1;
  ask.stream = true;
  ask.questionText = text->Text;
  ask.shellType = api::GetString(req.Meta, "ai-coding/shell-type");
  ask.chatContext = definition::Json{{"text", text->Text}};
  if (std::string model = api::GetString(req.Meta, "ai-coding/model"); !model.empty()) {
    ask.extra["modelConfig"] = definition::Json{{"key", model}};
  }
  definition::PluginPayloadConfig plugin;
  plugin.currentFilePath = api::GetString(req.Meta, "ai-coding/current-file-path");
  ask.pluginPayloadConfig = plugin;
  logger.Debugf("converted prompt into ask, requestId: {}, mode: {}", ask.requestId, ask.mode);
  return ask;
}

}  // namespace kemor::acp
