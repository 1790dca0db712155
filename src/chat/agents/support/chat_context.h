#pragma once
// The context objects an agent chat turn runs under: the chat context of an ask (and of compaction and
// prompt enhancement) and the stop context of a stop. Both answer the usual context operations through
// Ctx(), whose value chain also leads back to the object itself.
#include <any>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "definition/chat_ask_records.h"

namespace kemor::coder {
struct CoderAgentState;
}

namespace kemor::chat::agents::support {

class DefaultChatHandler;
class DefaultToolCallbackHandler;
struct LLMResponseHandler;
struct DefaultAgentToolParamSupplier;

using ProjectFileIndex = core::transport::handler::rpc::standin::ProjectFileIndex;

class ChatContext {
 public:
  virtual ~ChatContext() = default;

  // The context operations (deadline, done, error, values) of the chat turn.
  virtual base::Context Ctx() const = 0;

  template <class T>
  void AddValue(const base::ContextKey<T>& key, T value) {
    AddValueAny(&key, std::any(std::move(value)));
  }
  virtual void AddValueAny(const void* key, std::any value) = 0;
  virtual base::Result<std::shared_ptr<ChatContext>> CloneForSubAgent(const base::Context& ctx,
                                                                      const std::string& subAgentName,
                                                                      const std::string& sessionType,
                                                                      const std::string& subSessionId,
                                                                      const std::string& subRequestId,
                                                                      const std::string& parentToolCallId) = 0;
  virtual std::shared_ptr<DefaultChatHandler> GetChatHandler() const = 0;
  virtual std::shared_ptr<ProjectFileIndex> GetFileIndexer() const = 0;
  virtual common::logging::Logger GetLogger() const = 0;
  virtual std::string GetPreferredLanguage() const = 0;
  virtual std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const = 0;
  virtual std::string GetSessionVersion() const = 0;
  virtual std::shared_ptr<DefaultToolCallbackHandler> GetToolCallbackHandler() const = 0;
  virtual std::shared_ptr<DefaultAgentToolParamSupplier> GetToolParamExtraSupplier() const = 0;
  virtual std::optional<definition::JsonMap> GetUserPromptExtra() const = 0;
  virtual std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const = 0;
  virtual std::shared_ptr<LLMResponseHandler> NewLlmStreamer(const definition::AskParams& ask,
                                                             const ::kemor::coder::CoderAgentState& state,
                                                             base::CancelFunc cancel) const = 0;
};

class ChatStopContext {
 public:
  virtual ~ChatStopContext() = default;
  virtual base::Context Ctx() const = 0;
  virtual std::shared_ptr<DefaultChatHandler> GetChatHandler() const = 0;
  virtual common::logging::Logger GetLogger() const = 0;
};

// The self layers that lead from a derived context back to its chat or stop context.
extern const base::ContextKey<std::shared_ptr<ChatContext>> kContextKeyChatContext;  // "context_key_chat_context"
extern const base::ContextKey<std::shared_ptr<ChatStopContext>> kContextKeyStopContext;  // "context_key_stop_context"

// The chat context stored in ctx's chain, or null.
std::shared_ptr<ChatContext> GetChatContext(const base::Context& ctx);
// The stop context stored in ctx's chain, or null.
std::shared_ptr<ChatStopContext> GetStopContext(const base::Context& ctx);

}  // namespace kemor::chat::agents::support
