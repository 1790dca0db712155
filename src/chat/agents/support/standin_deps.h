#pragma once
// temporary: replaced by the real package (agent runtime support). The chat handler that ends a turn,
// the tool-state pusher and the streamer record. Only OnFinish / OnFinishData reach the client so far;
// the queue notices (chat/queue, chat/start) too; the other operations log that they were dropped.
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "chat/agents/support/chat_handler.h"
#include "chat/agents/support/llm_streamer.h"
#include "chat/agents/support/tool_callback.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::support {

// Ends a turn towards the client.
class DefaultChatHandler : public ChatHandler {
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
  void OnFinish(const std::string& reason, int64_t finishCode) override;
  void OnFinishData(const definition::ChatFinish& finish) override;
  void ForceStop() override;
  void OnCancel() override;
  void OnResumeConfirmation(int64_t errorCode) override;
  void PushContextUsage(const ::kemor::agent_graph::definition::Message* response, int64_t tokenLimit) override;
  void PushQueueRecoverNotification(const definition::ChatStart* start) override;
  void PushQueueingNotification(const definition::ModelQueueStatusResult* status) override;
  void SyncContextReference(const std::string& references) override;
  void SyncMemoryReferences(const std::string& references, const std::string& block) override;

  const base::Context& Ctx() const { return ctx_; }
  const std::string& SessionType() const { return sessionType_; }
  const std::string& Mode() const { return mode_; }
  const std::string& RequestId() const { return requestId_; }
  const std::string& SessionId() const { return sessionId_; }

 private:
  void Dropped(const char* what) const;

  base::Context ctx_;
  std::string sessionType_;
  std::string mode_;
  std::string requestId_;
  std::string sessionId_;
};

// Tool states of one request for the client reached through CtxForClient; builds the push records
// without sending them yet.
struct DefaultToolCallbackHandler : ToolCallbackHandler {
  DefaultToolCallbackHandler(std::string sessionId, std::string requestId, base::Context ctxForClient)
      : SessionId(std::move(sessionId)), RequestId(std::move(requestId)), CtxForClient(std::move(ctxForClient)) {}

  ToolCallSyncRequest OnFinish(const KitToolCall& call, const ToolCallResult& result) override;
  ToolCallSyncRequest OnStatusChange(const KitToolCall& call, const std::string& status) override;
  void PushPendingStatus(const KitToolCall& call) override;
  void PushRunningStatus(const KitToolCall& call) override;

  std::string SessionId;
  std::string RequestId;
  base::Context CtxForClient;
};

// The streamer of one model turn; drops what it is given.
struct LLMResponseHandler : LlmStreamer {
  base::Status OnDeltaContent(const base::Context& ctx, const StreamingContentType& type, std::string_view chunk) override;
  void OnNotification(const base::Context&, const definition::ChatNotifications&) override {}
  void OnToolParseEvent(const base::Context&, const definition::ToolParseEvent&) override {}
  void PostSyncToolCall(const base::Context&, const ::kemor::agent_graph::definition::Message&) override {}
  void PostSyncToolCallOnError(const base::Context&, const ::kemor::agent_graph::definition::Message*) override {}
  void SetContentFilter(std::shared_ptr<ContentFilter> filter) override { Filter = std::move(filter); }

  std::string SessionId;
  std::string RequestId;
  std::string SessionType;
  int64_t ToolCallCount = 0;
  base::Context CtxForClient;
  base::CancelFunc CancelFunc;
  std::string Mode;
  std::shared_ptr<ContentFilter> Filter;
};

}  // namespace kemor::chat::agents::support
