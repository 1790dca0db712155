#pragma once
// Custom sub-agents: Markdown files with a YAML front matter in the `.kemor/agents` folders of the user's
// home and of the project, read anew on every chat turn and registered for the turn's session.
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::chat::agents::subagent::task {

// One agent file. Lists hold the names as written (tools in the other assistant's vocabulary).
struct CustomAgentConfig {
  std::string Name;
  std::string Description;
  std::vector<std::string> Tools;
  std::vector<std::string> DisallowedTools;
  std::string SystemPrompt;  // the trimmed body
  std::vector<std::string> Skills;
  std::vector<std::string> MCPServers;
};

inline constexpr size_t kCustomAgentNameMaxChars = 100;
inline constexpr size_t kCustomAgentDescriptionMaxChars = 10000;
inline constexpr size_t kCustomAgentPromptMaxChars = 60000;

// The record of one file's text; fails on a missing or unclosed front matter, unreadable YAML, or a
// missing name or description. Over-long values are cut (counted in characters) and logged.
base::Result<CustomAgentConfig> ParseCustomAgentConfig(const std::string& content);
base::Result<CustomAgentConfig> LoadCustomAgentConfig(const std::string& filePath);

// The agents of a folder's plain "*.md" files (any letter case), in name order; bad files are logged and
// skipped, a missing folder gives none. Fails only when the folder cannot be listed.
base::Result<std::vector<CustomAgentConfig>> LoadProjectAgents(const std::string& projectPath);
base::Result<std::vector<CustomAgentConfig>> LoadUserAgents();

// The folder of a project's agent files, and of the user's.
std::string ProjectAgentsDir(const std::string& projectPath);
std::string UserAgentsDir(const std::string& home);

// Reads the user's and the project's agents (a project agent replaces a user agent of the same name) and
// registers each for the session, skipping names of built-in kinds (in any letter case). The number
// registered; the error is always empty.
base::Result<int> LoadAndRegisterCustomAgents(const std::string& sessionId, const std::string& projectPath);

}  // namespace kemor::chat::agents::subagent::task
