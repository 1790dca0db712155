#pragma once
// temporary: replaced by the real package (agent runtime support). The chat handler that ends a turn,
// the tool-state pusher and the streamer record.
#include <memory>
#include <string>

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

}  // namespace kemor::chat::agents::support
