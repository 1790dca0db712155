#include "memory/stm/conversation_info.h"

namespace kemor::memory::stm {

std::pair<ConversationInfo, bool> GetConversationInfo(const std::string&) { return {ConversationInfo{}, false}; }

}  // namespace kemor::memory::stm
