#include "core/api/agent/prompt_enhance.h"

#include "chat/agents/support/chat_context.h"
#include "chat/chains/prompt_enhance.h"
#include "core/api/agent/context/context.h"
#include "core/transport/handler/rpc/typed.h"

namespace kemor::core::api::agent {

base::Result<definition::PromptEnhanceResult> PromptEnhanceHandler(rpc::HandlerContext& hc, definition::AskParams& ask) {
  auto cc = context::NewChatContext(hc, ask);
  return ::kemor::chat::chains::EnhancePrompt(cc->Ctx(), ask);
}

void RegisterPromptEnhance() {
  rpc::RegisterTypedHandler<definition::AskParams, definition::PromptEnhanceResult>("prompt/enhance",
                                                                                   PromptEnhanceHandler);
}

}  // namespace kemor::core::api::agent
