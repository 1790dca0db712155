#include "chat/agents/subagent/task/custom_agent_kind.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "base/strings.h"
#include "chat/agents/subagent/task/prompts.h"
#include "chat/agents/subagent/task/tool_mapping.h"
#include "common/logging/logging.h"

namespace kemor::chat::agents::subagent::task {

const char* const kDefaultCustomAgentSystemPrompt =
    "You are a helpful assistant that can interact with a computer to solve tasks.\n"
    "<IMPORTANT>\n"
    "* If user provides a path, you should NOT assume it's relative to the current working directory. Instead, you "
    "should explore the file system to find the file before working on it.\n"
    "* Follow the task description carefully and complete it as well as you can.\n"
    "</IMPORTANT>";

SubAgentSpec BuildCustomAgentSpec(const CustomAgentConfig& config) {
  SubAgentSpec kind;
  kind.Type = config.Name;
  kind.Name = config.Name;
  kind.Description = config.Description;
  kind.TaskId = "common";
  kind.Skills = config.Skills;
  kind.MCPServers = config.MCPServers;
  kind.IsCustom = true;
  const std::string prompt = ::kemor::base::TrimSpace(config.SystemPrompt).empty() ? kDefaultCustomAgentSystemPrompt
                                                                                    : config.SystemPrompt;
  kind.BuildSystemPrompt = [prompt](const base::Context&, const AgentToolRequest&, const definition::AskParams&,
                                    const definition::AskParams*) -> base::Result<KitMessage> {
    KitMessage m;
    m.Role = ::kemor::agent_graph::definition::kRoleSystem;
    m.Content = prompt;
    return m;
  };
  kind.BuildUserPrompt = BuildCommonSubAgentUserPromptWithoutTree;
  kind.InitTools = NewCustomToolsInitializer(MapToolNames(config.Tools), MapToolNames(config.DisallowedTools));
  return kind;
}

base::Result<int> LoadAndRegisterCustomAgents(const std::string& sessionId, const std::string& projectPath) {
  auto log = ::kemor::common::logging::Default();
  std::vector<CustomAgentConfig> user;
  if (auto loaded = LoadUserAgents()) {
    user = std::move(*loaded);
  } else {
    log.Warnf("Failed to load user agents: {}", loaded.error());
  }
  std::vector<CustomAgentConfig> project;
  if (!projectPath.empty()) {
    if (auto loaded = LoadProjectAgents(projectPath)) {
      project = std::move(*loaded);
    } else {
      log.Warnf("Failed to load project agents from {}: {}", projectPath, loaded.error());
    }
  }
  // By exact name: user agents first, so a project agent (or a later file) replaces an earlier one.
  std::vector<std::string> order;
  std::map<std::string, CustomAgentConfig> merged;
  for (auto* list : {&user, &project}) {
    for (auto& cfg : *list) {
      if (!merged.contains(cfg.Name)) order.push_back(cfg.Name);
      merged[cfg.Name] = std::move(cfg);
    }
  }
  if (merged.empty()) return 0;
  int count = 0;
  for (const auto& name : order) {
    const auto& cfg = merged[name];
    SubAgentSpec builtin;
    if (builtinRegistry().Get(cfg.Name, builtin)) {
      log.Warnf("Skipping custom agent '{}': conflicts with builtin agent", cfg.Name);
      continue;
    }
    RegisterCustomAgent(sessionId, BuildCustomAgentSpec(cfg));
    log.Infof("Registered custom agent: {} for session: {}", cfg.Name, sessionId);
    ++count;
  }
  return count;
}

}  // namespace kemor::chat::agents::subagent::task
