#pragma once
// Tool names of custom sub-agent files: they name tools in another coding assistant's vocabulary (Read,
// Grep, Bash, ...), which a fixed map turns into this engine's tools; the chosen set, less the disallowed
// tools, is built through the tool factory.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/agents/subagent/task/registry.h"

namespace kemor::chat::agents::subagent::task {

// Exact, case-sensitive keys; values in order.
const std::map<std::string, std::vector<std::string>>& ClaudeToKemorToolMap();
// Lower-case tool name to its factory type (23 entries).
const std::map<std::string, std::string>& KemorBuiltinTools();
// The tools of a custom kind that names none (14, in order).
const std::vector<std::string>& DefaultCustomAgentTools();

// The tools of one name; none (with a warning) for a name the map does not know.
std::vector<std::string> MapToolName(std::string_view name);
// The names' tools in order, each tool once.
std::vector<std::string> MapToolNames(const std::vector<std::string>& names);
// The factory type of a tool name, looked up in lower case.
std::optional<std::string> GetToolType(const std::string& toolName);

// The mapped tools, or the default set without any, less every disallowed tool (exact names).
std::vector<std::string> SelectCustomAgentTools(const std::vector<std::string>& mappedTools,
                                                const std::vector<std::string>& mappedDisallowed);
// The tool initializer of a custom kind over its mapped tool lists.
ToolsInitializer NewCustomToolsInitializer(std::vector<std::string> mappedTools,
                                           std::vector<std::string> mappedDisallowed);

}  // namespace kemor::chat::agents::subagent::task
