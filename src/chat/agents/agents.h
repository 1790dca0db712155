#pragma once
// Start-up of the agent host: the agent server with every agent kind's builder, and the kit's logger.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::agent_manager::executor {
class Builder;
}
namespace kemor::agent_manager::server {
class AgentManager;
}
namespace kemor::core::experiment {
class ExperimentalCenter;
}

namespace kemor::chat::agents {

using BuilderPtr = std::shared_ptr<::kemor::agent_manager::executor::Builder>;

// An agent kind's builder under its identifier; Make fails for kinds this build does not have.
struct AgentBuilderEntry {
  std::string Id;
  std::function<base::Result<BuilderPtr>()> Make;
};

// Every agent kind, in registration order.
const std::vector<AgentBuilderEntry>& AgentBuilderTable();

// Makes and registers each entry's builder in order; one that cannot be made is logged and skipped.
// Returns how many were registered.
size_t RegisterAgentBuilders(::kemor::agent_manager::server::AgentManager& manager,
                             const std::vector<AgentBuilderEntry>& entries);

// After every change of center's flags, sets the create-file append switch from
// "create.file.append.enabled" (scope "client", default false). The switch is not read here: it takes
// the flag's value at the first change.
void InitCreateFileAppendFeature(::kemor::core::experiment::ExperimentalCenter& center);

// In evaluation mode, registers the step captures of the read, search and search_replace tools (again on
// every call: a later registration replaces the earlier one); outside it does nothing.
void RegisterToolEvalCaptures();

// Once, before any request is served: makes the agent server, routes the kit's log lines to the
// engine's logger, registers the tools' evaluation captures, follows the create-file append flag of the
// engine's flag centre, and registers the builders of AgentBuilderTable.
void Initialize();

}  // namespace kemor::chat::agents
