#pragma once
// The request contexts the agent run time finds the pieces of a request through: the chat context of an
// ask, the stop context of a stop, and the quest context of a request from the quest bridge. Each
// answers the usual context operations through Ctx(), whose value chain leads back to the object itself
// under its key, so that any context derived from it finds it again.
#include <any>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/chat_handler.h"
#include "chat/agents/support/llm_streamer.h"
#include "chat/agents/support/memory_state.h"
#include "chat/agents/support/tool_callback.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::coder::common {
struct CoderAgentState;
}
namespace kemor::core::transport {
class Notifier;
}

namespace kemor::chat::agents::support {

using ProjectFileIndex = core::transport::handler::rpc::standin::ProjectFileIndex;

class ChatContext {
 public:
  virtual ~ChatContext() = default;

  // The context operations (deadline, done, error, values) of the request.
  virtual base::Context Ctx() const = 0;

  // Afterwards Ctx() gives value under key, and still finds this object.
  template <class T>
  void AddValue(const base::ContextKey<T>& key, T value) {
    AddValueAny(&key, std::any(std::move(value)));
  }
  virtual void AddValueAny(const void* key, std::any value) = 0;
  // A request context for a sub-agent run, or an error when this kind of context cannot make one.
  virtual base::Result<std::shared_ptr<ChatContext>> CloneForSubAgent(const base::Context& ctx,
                                                                      const std::string& subAgentName,
                                                                      const std::string& sessionType,
                                                                      const std::string& subSessionId,
                                                                      const std::string& subRequestId,
                                                                      const std::string& parentToolCallId) = 0;
  virtual std::shared_ptr<ChatHandler> GetChatHandler() const = 0;
  // May be null.
  virtual std::shared_ptr<ProjectFileIndex> GetFileIndexer() const = 0;
  virtual common::logging::Logger GetLogger() const = 0;
  // Empty when the request has none.
  virtual std::string GetPreferredLanguage() const = 0;
  virtual std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const = 0;
  // "2" for plain chat requests.
  virtual std::string GetSessionVersion() const = 0;
  virtual std::shared_ptr<ToolCallbackHandler> GetToolCallbackHandler() const = 0;
  // May be empty.
  virtual ToolParamExtraSupplier GetToolParamExtraSupplier() const = 0;
  virtual std::optional<definition::JsonMap> GetUserPromptExtra() const = 0;
  virtual std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const = 0;
  // A fresh consumer for one model turn.
  virtual std::shared_ptr<LlmStreamer> NewLlmStreamer(const definition::AskParams& ask,
                                                      const ::kemor::chat::agents::coder::common::CoderAgentState& state,
                                                      base::CancelFunc cancel) const = 0;
};

class ChatStopContext {
 public:
  virtual ~ChatStopContext() = default;
  virtual base::Context Ctx() const = 0;
  virtual std::shared_ptr<ChatHandler> GetChatHandler() const = 0;
  virtual common::logging::Logger GetLogger() const = 0;
};

class QuestContext {
 public:
  virtual ~QuestContext() = default;
  virtual base::Context Ctx() const = 0;
  virtual std::string GetAgentClass() const = 0;
  virtual std::shared_ptr<ChatHandler> GetChatHandler() const = 0;
  virtual std::shared_ptr<ProjectFileIndex> GetFileIndexer() const = 0;
  virtual common::logging::Logger GetLogger() const = 0;
  // The turn's notifier towards the editor client; may be null.
  virtual std::shared_ptr<::kemor::core::transport::Notifier> GetNotifier() const = 0;
  virtual std::string GetPreferredLanguage() const = 0;
  // The prompt's content blocks, as their JSON values.
  virtual definition::Json GetPrompt() const = 0;
  virtual definition::JsonMap GetPromptMeta() const = 0;
  virtual std::optional<definition::TaskSessionInfo> GetQuestTaskSessionInfo() const = 0;
  virtual std::string GetRequestId() const = 0;
  virtual std::string GetSessionId() const = 0;
  virtual std::string GetTaskId() const = 0;
  virtual std::optional<definition::JsonMap> GetUserPromptExtra() const = 0;
  virtual std::optional<definition::WorkspaceInfo> GetWorkspaceInfo() const = 0;
};

// The self layers that lead from a derived context back to its request context.
extern const base::ContextKey<std::shared_ptr<ChatContext>> kContextKeyChatContext;  // "context_key_chat_context"
extern const base::ContextKey<std::shared_ptr<ChatStopContext>> kContextKeyStopContext;  // "context_key_stop_context"
extern const base::ContextKey<std::shared_ptr<QuestContext>> kContextKeyQuestContext;  // "context_key_quest_context"

// The request context stored in ctx's chain, or null.
std::shared_ptr<ChatContext> GetChatContext(const base::Context& ctx);
std::shared_ptr<ChatStopContext> GetStopContext(const base::Context& ctx);
std::shared_ptr<QuestContext> GetQuestContext(const base::Context& ctx);

// The sub-agent context made by the chat context of ctx; "no ChatContext found in context" without one.
base::Result<std::shared_ptr<ChatContext>> CloneForSubAgent(const base::Context& ctx, const std::string& subAgentName,
                                                            const std::string& sessionType,
                                                            const std::string& subSessionId,
                                                            const std::string& subRequestId,
                                                            const std::string& parentToolCallId);

}  // namespace kemor::chat::agents::support
