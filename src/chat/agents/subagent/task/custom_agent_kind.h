#pragma once
// The sub-agent kind of one custom agent file.
#include "chat/agents/subagent/task/custom_agent_loader.h"
#include "chat/agents/subagent/task/registry.h"

namespace kemor::chat::agents::subagent::task {

// The default system prompt of a custom kind whose file has an empty body.
extern const char* const kDefaultCustomAgentSystemPrompt;

// Type and Name are the agent's name; always offered; its tools are the mapped `tools` (or the default
// set) less the mapped `disallowedTools`.
SubAgentSpec BuildCustomAgentSpec(const CustomAgentConfig& config);

}  // namespace kemor::chat::agents::subagent::task
