#include "chat/agents/tool/skill/skill_tool.h"

namespace kemor::chat::agents::tool::skill {

// Skill.
base::Result<std::shared_ptr<kit::InvokableTool>> NewSkillTool(const SkillToolConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

std::string BuildAvailableSkillsUserPromptFiltered(const std::string&, const std::vector<std::string>&,
                                                   const std::vector<std::string>&) {
  return {};
}

}  // namespace kemor::chat::agents::tool::skill
