#pragma once
// The per-session conversation memory that the agents read (least form: nothing is kept yet).
#include <string>
#include <utility>
#include <vector>

#include "prompt/inputs.h"

namespace kemor::memory::stm {

struct ConversationInfo {
  std::string ProjectRuleAndUserInfo;
  bool FirstConversion = true;
  std::vector<::kemor::prompt::ProjectRulePtr> HistoryUserManualSelectedRules;
  std::vector<::kemor::prompt::ProjectRulePtr> HistoryNonUserManualSelectedRules;
};

// The session's info and true, or an empty one and false.
std::pair<ConversationInfo, bool> GetConversationInfo(const std::string& sessionId);

}  // namespace kemor::memory::stm
