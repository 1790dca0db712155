#pragma once
// Around an agent chat: the server-side vector index of each workspace folder is asked to bring itself
// up to date, and the ask's slash commands are recognised.
#include <any>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"

namespace kemor::chat::agents::support {

// Chain inputs: "key_slash_command" (list of slash commands) and "ai-coding/command" (the client's raw
// command objects).
using ChainInputs = std::map<std::string, std::any>;

// Returns at once; the builds run one folder after the other in one background task.
void TriggerStartServerIndexIncrementalSync(const base::Context& ctx, const std::vector<definition::WorkspaceFolder>& folders,
                                            const std::string& sessionId);

bool HasPlanSlashCommand(const ChainInputs* inputs);
// The same over an ask's extra values: the command objects under "key_slash_command", else the raw ones
// under "ai-coding/command".
bool HasPlanSlashCommand(const definition::JsonMap& extra);
// Whether the extra values hold a slash command of that name ("plan", "browser", "code-review", ...).
bool HasSlashCommandInExtra(const definition::JsonMap& extra, const std::string& name);
bool HasBrowserSlashCommand(const ChainInputs* inputs);
bool HasCodeReviewSlashCommand(const ChainInputs* inputs);

}  // namespace kemor::chat::agents::support
