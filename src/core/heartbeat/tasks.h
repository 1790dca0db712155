#pragma once
// The tasks a heartbeat answer carries, run in order on the heartbeat's own task:
// - "ab_feature": the complete feature-flag set ("scope.key" -> value); a changed set is applied and each
//   connected client with a known IDE gets its flags in "textDocument/publishExperimental";
// - "agent_ab_test": a "prompt_checksum" for the check installed by the prompt engine, which refreshes the
//   remote templates when the checksum is new.
// Tasks with another name are ignored.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "definition/records.h"

namespace kemor::core::heartbeat {

using Task = std::map<std::string, std::string>;

inline constexpr char kTaskAbFeature[] = "ab_feature";
inline constexpr char kTaskAgentAbTest[] = "agent_ab_test";
inline constexpr char kPromptChecksum[] = "prompt_checksum";
inline constexpr char kPublishExperimental[] = "textDocument/publishExperimental";

// Called with a task's "prompt_checksum"; it updates the templates itself when the checksum differs.
using PromptTemplateCheck = std::function<void(const std::string& checksum)>;
// Installs the check (an empty function removes it); returns the one installed before.
PromptTemplateCheck SetPromptTemplateCheck(PromptTemplateCheck check);

// A connected client of the local server whose IDE configuration is known.
struct FlagClient {
  std::string Id;  // the client's identity as logs print it
  definition::IdeConfig Ide;
  // Sends a notification (params: JSON text) to this client.
  std::function<base::Status(const std::string& method, const std::string& params)> Notify;
};
// Lists the clients; none when the local server does not exist (then flag sets are not applied).
using FlagClientLister = std::function<std::optional<std::vector<FlagClient>>()>;
// Installed by the engine once its local server exists; returns the one installed before.
FlagClientLister SetFlagClientLister(FlagClientLister lister);

// Re-reads the flags that the codebase subsystems cache (the stored client file limit).
void UpdateCodebaseAbFeature();

// Runs the tasks in order; a task without a handler, or without the entry its handler needs, does nothing.
void RunTasks(const std::vector<Task>& tasks);

}  // namespace kemor::core::heartbeat
