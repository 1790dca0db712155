#include "core/api/agent/agent.h"

#include "core/api/agent/chat/chat.h"
#include "core/api/agent/commit_msg.h"
#include "core/api/agent/prompt_enhance.h"
#include "core/api/agent/tool/tool.h"

namespace kemor::core::api::agent {

void InitHandlers() {
  chat::InitHandlers();
  tool::InitHandlers();
  RegisterCommitMsgHandler();
  RegisterPromptEnhance();
}

}  // namespace kemor::core::api::agent
