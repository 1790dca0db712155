#include "chat/agents/support/chat_context.h"

namespace kemor::chat::agents::support {

const base::ContextKey<std::shared_ptr<ChatContext>> kContextKeyChatContext{"context_key_chat_context"};
const base::ContextKey<std::shared_ptr<ChatStopContext>> kContextKeyStopContext{"context_key_stop_context"};

std::shared_ptr<ChatContext> GetChatContext(const base::Context& ctx) {
  const auto* v = ctx.Value(kContextKeyChatContext);
  return v ? *v : nullptr;
}

std::shared_ptr<ChatStopContext> GetStopContext(const base::Context& ctx) {
  const auto* v = ctx.Value(kContextKeyStopContext);
  return v ? *v : nullptr;
}

}  // namespace kemor::chat::agents::support
