#pragma once
// The chat processor: one chat ask of a client becomes one request to the model service, whose answer
// is streamed back as chat answer events (or read whole), stored on the chat record and finished once.
// It also serves the stop, like, system-event and follow-up requests of a chat.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::common::remoting::client {
class Client;
struct Request;
}  // namespace kemor::common::remoting::client

namespace kemor::remoting {
struct RequestOptions;
}  // namespace kemor::remoting

namespace kemor::chat {

// Request options of a model call: the workspace path and the status headers of the engine's state.
remoting::RequestOptions StatusHeaderOptions(const base::Context& ctx);

// The seven chat tasks whose prompt the model service builds itself.
bool IsCodeTask(const std::string& chatTask);

// The model service name of an ask: "agent_chat_generation" or "chat_ask".
std::string getRemoteServiceName(const definition::RemoteChatAsk& remote, const definition::AskParams& ask);

// The session of an ask; "user not login" without a logged-in user.
base::Result<definition::ChatSession> NewChatSession(const std::vector<definition::WorkspaceFolder>& folders,
                                                     const std::function<std::string()>& title,
                                                     const definition::AskParams& ask);
// The title of a new session: the free-input context's text, the question, or the task name.
std::string SessionTitleOf(const definition::AskParams& ask);

class Chatter {
 public:
  // httpClient serves the synchronous ask, the like and the system event; null: the "chat" client.
  explicit Chatter(std::shared_ptr<common::remoting::client::Client> httpClient = nullptr);

  // Blocks until the answer has ended (streamed) or has been read (synchronous).
  definition::AskResult Ask(const base::Context& ctx, const definition::AskParams& ask);

  void ChatStop(const base::Context& stopCtx, const std::string& sessionId, const std::string& requestId,
                const std::string& chatMode, bool isModelQueuing);
  void SessionStop(const base::Context& ctx, const std::string& sessionId);
  definition::ChatLikeResult ChatLike(const base::Context& ctx, const std::string& requestId,
                                      const std::string& sessionId, int64_t like);
  definition::ChatSystemEventResult ChatSystemEvent(const base::Context& ctx, const std::string& requestId,
                                                    const std::string& sessionId, const std::string& systemEvent);
  definition::ChatReplyListResult ReplyRequestLocal(const std::string& requestId, const std::string& sessionId);

  // The switch has no effect; the query always answers false.
  void SetMarkdownLinkProcessorEnabled(bool) {}
  bool IsMarkdownLinkProcessorEnabled() const { return false; }

 private:
  base::Status asyncAsk(const base::Context& ctx, const common::remoting::client::Request& req,
                        const definition::AskParams& ask, const definition::RemoteChatAsk& remote,
                        const definition::ChatAskExtraParams& extra);
  base::Result<definition::JsonMap> syncAsk(const common::remoting::client::Request& req,
                                            const definition::RemoteChatAsk& remote,
                                            const definition::ChatAskExtraParams& extra);
  // POSTs a like or system-event body; true on status 200.
  bool invokeSimple(const base::Context& ctx, const std::string& service, const std::string& requestId,
                    const definition::Json& body, const char* buildFailed, const char* reqLog, const char* callFailed,
                    const char* statusFailed, const std::function<void()>& beforeSend);
  std::shared_ptr<common::remoting::client::Client> httpClient_;
};

// The process-wide chatter behind the processors' chat operations; installs it as their operations.
std::shared_ptr<Chatter> InstallChatter(std::shared_ptr<common::remoting::client::Client> httpClient = nullptr);
// Removes the installed chatter (tests).
void UninstallChatter();

// ---- registries by request id (shared by asks, event readers and stops) ----
// True while an ask of that id is registered or was among the recent finished ones.
bool IsRequestRegistered(const std::string& requestId);
// Number of live registry entries (answers not yet ended).
size_t LiveRequestCount();
// Number of live answer buffers and decorators.
size_t LiveAnswerBufferCount();
size_t LiveDecoratorCount();
// Ids of finished asks remembered for ChatStop.
inline constexpr size_t kRecentRequestIds = 256;

// How long a streamed answer may stay silent before the stream client's own idle finish (57 s).
void SetChatStreamIdlePeriod(base::Duration d);

// The total time-out of a streamed answer, from "chat.sse.timeout" (seconds, default 285).
int64_t ChatSseTimeoutSeconds();

}  // namespace kemor::chat
