#include "chat/agents/subagent/task/running_agents.h"

namespace kemor::chat::agents::subagent::task {

std::shared_ptr<AsyncAgentTracker> GetAsyncAgentTracker() { return nullptr; }

}  // namespace kemor::chat::agents::subagent::task
