#pragma once
// temporary: replaced by the real package (the memory store and the rules of agent customisation).
// The workspace's memories and rules as the agent report carries them. Neither store is reachable
// from here yet, so both answer that nothing can be read, and the report says so.
#include <string>

#include "base/result.h"

namespace kemor::service::back_flow {

base::Result<std::string> SerializeMemoryToString(const std::string& workspacePath);
base::Result<std::string> SerializeRulesToString(const std::string& workspacePath);

}  // namespace kemor::service::back_flow
