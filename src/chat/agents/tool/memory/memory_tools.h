#pragma once
// The memory tools (update_memory, search_memory), as the tool factory builds them. Least form until the tools land: the constructors give no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::memory {

namespace kit = ::kemor::agent_graph::tool;

struct CreateMemoryConfig {
  std::string RequestId;
  std::string SessionId;
};

struct SearchMemoryConfig {
  std::string SessionId;
  std::string RequestId;
  std::string WorkspacePath;
  std::string ExplanationDesc;
  std::string Role;
  std::string AgentType;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewCreateMemoryTool(const CreateMemoryConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchMemoryTool(const SearchMemoryConfig& config);

}  // namespace kemor::chat::agents::tool::memory
