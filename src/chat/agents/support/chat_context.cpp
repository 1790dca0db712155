#include "chat/agents/support/chat_context.h"

namespace kemor::chat::agents::support {

const base::ContextKey<std::shared_ptr<ChatContext>> kContextKeyChatContext{"context_key_chat_context"};
const base::ContextKey<std::shared_ptr<ChatStopContext>> kContextKeyStopContext{"context_key_stop_context"};
const base::ContextKey<std::shared_ptr<QuestContext>> kContextKeyQuestContext{"context_key_quest_context"};

namespace {

template <class T>
std::shared_ptr<T> Find(const base::Context& ctx, const base::ContextKey<std::shared_ptr<T>>& key) {
  const auto* v = ctx.Value(key);
  return v ? *v : nullptr;
}

}  // namespace

std::shared_ptr<ChatContext> GetChatContext(const base::Context& ctx) { return Find(ctx, kContextKeyChatContext); }

std::shared_ptr<ChatStopContext> GetStopContext(const base::Context& ctx) { return Find(ctx, kContextKeyStopContext); }

std::shared_ptr<QuestContext> GetQuestContext(const base::Context& ctx) { return Find(ctx, kContextKeyQuestContext); }

base::Result<std::shared_ptr<ChatContext>> CloneForSubAgent(const base::Context& ctx, const std::string& subAgentName,
                                                            const std::string& sessionType,
                                                            const std::string& subSessionId,
                                                            const std::string& subRequestId,
                                                            const std::string& parentToolCallId) {
  auto cc = GetChatContext(ctx);
  if (!cc) return base::Fail("no ChatContext found in context");
  return cc->CloneForSubAgent(ctx, subAgentName, sessionType, subSessionId, subRequestId, parentToolCallId);
}

}  // namespace kemor::chat::agents::support
