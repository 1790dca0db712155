#pragma once
// temporary: replaced by the real package (agent runtime support). The chat handler that ends a turn,
// the tool-state pusher, the streamer record, and the registries through which a waiting agent meets
// the client: tool-call confirmations, notices that resume a paused agent, and running agents to cancel.
#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::support {

// Ends a turn towards the client.
class DefaultChatHandler {
 public:
  DefaultChatHandler(base::Context ctx, std::string sessionType, std::string mode, std::string requestId,
                     std::string sessionId)
      : ctx_(std::move(ctx)),
        sessionType_(std::move(sessionType)),
        mode_(std::move(mode)),
        requestId_(std::move(requestId)),
        sessionId_(std::move(sessionId)) {}

  // Sends chat/finish (10 s limit) after reporting a code other than 200 to the monitor; a failed send
  // is only logged.
  void OnFinish(const std::string& reason, int64_t finishCode) const;

  const base::Context& Ctx() const { return ctx_; }
  const std::string& SessionType() const { return sessionType_; }
  const std::string& Mode() const { return mode_; }
  const std::string& RequestId() const { return requestId_; }
  const std::string& SessionId() const { return sessionId_; }

 private:
  base::Context ctx_;
  std::string sessionType_;
  std::string mode_;
  std::string requestId_;
  std::string sessionId_;
};

// Pushes tool states of one request to the client reached through CtxForClient.
struct DefaultToolCallbackHandler {
  std::string SessionId;
  std::string RequestId;
  base::Context CtxForClient;
};

// The default supplier of extra tool parameters (none so far).
struct DefaultAgentToolParamSupplier {};

// The streamer of one model turn.
struct LLMResponseHandler {
  std::string SessionId;
  std::string RequestId;
  std::string SessionType;
  int64_t ToolCallCount = 0;
  base::Context CtxForClient;
  base::CancelFunc CancelFunc;
  std::string Mode;
};

// ---- tool-call confirmation ----
// A waiting agent registers the channel (capacity 2) its tool call waits on; unregister when the wait ends.
base::Chan<definition::ToolConfirmRequest> RegisterToolConfirmChan(const std::string& toolCallId);
void UnregisterToolConfirmChan(const std::string& toolCallId);
// Hands the decision to the channel under req.toolCallId; "tool confirm chan not found" without one.
base::Status ConfirmToolCall(const base::Context& ctx, const definition::ToolConfirmRequest& req);

// ---- notices ----
using NoticeProcessor = std::function<base::Status(const base::Context&, const std::string& noticeType,
                                                   const definition::ChatNotifier&)>;
using ResumeFunc = std::function<base::Status(const base::Context&)>;
void RegisterNoticeProcessor(const std::string& requestId, NoticeProcessor p);
void UnregisterNoticeProcessor(const std::string& requestId);
// An agent paused under requestId; resumed with `startedWith`, the context it was started with.
void RegisterPausedAgent(const std::string& requestId, base::Context startedWith, ResumeFunc resume);
// Only processType "Resume" acts.
base::Status ChatNoticeProcess(const base::Context& ctx, const definition::ChatNotifier& notice);

// ---- running agents ----
void RegisterRunningAgent(const std::string& requestId, base::CancelFunc cancel);
void UnregisterRunningAgent(const std::string& requestId);
// Cancels the agent running under requestId; false when none runs.
bool CancelAgent(const std::string& requestId);

}  // namespace kemor::chat::agents::support
