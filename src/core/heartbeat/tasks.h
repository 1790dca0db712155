#pragma once
// The tasks a heartbeat answer carries, run in order on the heartbeat's own task. Only the prompt
// template check is handled here so far: a task "agent_ab_test" with a "prompt_checksum" asks the
// check installed by the prompt engine, which refreshes the remote templates when the checksum is new.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kemor::core::heartbeat {

using Task = std::map<std::string, std::string>;

inline constexpr char kTaskAgentAbTest[] = "agent_ab_test";
inline constexpr char kPromptChecksum[] = "prompt_checksum";

// Called with a task's "prompt_checksum"; it updates the templates itself when the checksum differs.
using PromptTemplateCheck = std::function<void(const std::string& checksum)>;
// Installs the check (an empty function removes it); returns the one installed before.
PromptTemplateCheck SetPromptTemplateCheck(PromptTemplateCheck check);

// Runs the tasks in order; a task without a handler, or without the entry its handler needs, does nothing.
void RunTasks(const std::vector<Task>& tasks);

}  // namespace kemor::core::heartbeat
