#pragma once
// The Skill tool, as the tool factory builds it. Least form until skills land: the constructor gives no
// tool and no error, as it does when skills are switched off.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::skill {

namespace kit = ::kemor::agent_graph::tool;

struct SkillToolConfig {
  std::string WorkspacePath;
  std::vector<std::string> AllowedSkills;  // empty: every skill
  std::vector<std::string> ExtraSkills;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewSkillTool(const SkillToolConfig& config);

// The available skills of the project and the home for the user message; none until skills land.
std::string BuildAvailableSkillsUserPromptFiltered(const std::string& workspacePath,
                                                   const std::vector<std::string>& allowedSkills,
                                                   const std::vector<std::string>& extraSkills);

}  // namespace kemor::chat::agents::tool::skill
