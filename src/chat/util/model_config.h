#pragma once
// The model an ask runs on, the per-process results of the remote percentage switches, the edit-file
// switch, model-queue states read out of service errors, tool-schema errors that name the MCP tool at
// fault, and the end report of a queued ask.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/types/model_config.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::core::experiment {
class ExperimentalCenter;
}

namespace kemor::chat::util {

using ModelConfig = agent::types::ModelConfig;

// temporary: the model-list cache of the agent server, filled by whoever fetched the list.
void SetModelListCache(std::vector<ModelConfig> models);
// The cached model of that key; "no model config found" when absent.
base::Result<ModelConfig> GetModelConfigFromCache(const std::string& key);
// Empties the model-list cache and tells every client ("config/refreshModels" and "model/refresh",
// both with an empty map), so they drop the old list until the next fetch.
void ClearModelCache(const base::Context& ctx);
// Loads the lists from the service and searches them; the fetch is installed by the agent server.
using RemoteModelFetcher = std::function<base::Result<std::vector<ModelConfig>>()>;
void SetRemoteModelFetcher(RemoteModelFetcher f);
base::Result<ModelConfig> GetRemoteModelConfig(const std::string& key);

// The ask's customModel as "custom_model"; else its extra "modelConfig" key in the evaluation table
// (evaluation runs), the model-list cache or the remote list; nothing when none applies.
std::optional<ModelConfig> PrepareModelConfig(const definition::AskParams& ask);

// The stored switch of scope and key, or def before any change of the flag was seen.
bool GetConfigResult(const std::string& key, const std::string& scope, bool def);
void SetConfigResult(const std::string& key, const std::string& scope, bool result);
// Draws again for every ".rate" flag whose integer value changed between the two flag sets; draw
// supplies a number in [0, 100) (a time-seeded generator when empty).
void SampleRateFlags(const std::vector<std::pair<std::string, std::string>>& oldFlags,
                     const std::vector<std::pair<std::string, std::string>>& newFlags, const std::string& scope,
                     const std::function<int()>& draw = {});
// Registers SampleRateFlags for every scope with the flag centre.
void RegisterRateSampling(core::experiment::ExperimentalCenter& center);

// Whether the agent is offered the edit-file tool.
bool NeedEditFile(const base::Context& ctx);

// The queue status inside a model-service error text (three nested layers), and whether there was one.
std::pair<definition::ModelQueueStatusResult, bool> GetQueueErrorFromString(const std::string& text);
std::pair<definition::ModelQueueStatusResult, bool> GetQueueError(const base::Error& err);

// An MCP tool as the model sees it: "mcp_<server>_<tool>", each part normalised.
struct McpToolName {
  std::string Server;
  std::string Tool;
};
// temporary: the MCP tool list of the extension host.
void SetMcpTools(std::vector<McpToolName> tools);
std::string McpModelFacingName(const McpToolName& t);

// The message with the server and tool named when it points at an MCP tool of the list sent.
std::string enhanceToolSchemaError(const std::string& message, const std::vector<definition::Json>& tools);
// A unified error of code 80410 gets its message enhanced; anything else is returned unchanged.
base::Error SetToolSchemaError(const base::Error& err, const std::vector<definition::Json>& tools);

// Posts the ask-finish report; failures are ignored.
void SendAskFinish(const base::Context& ctx, const definition::AskFinishParam& p);

}  // namespace kemor::chat::util
