#pragma once
// The engine's chat handler for editor clients: each operation becomes one engine-to-client request.
// Every request is best effort: a failure is logged and never reaches the caller.
#include <string>

#include "base/context.h"
#include "chat/agents/support/chat_handler.h"

namespace kemor::chat::agents::support {

class DefaultChatHandler : public ChatHandler {
 public:
  DefaultChatHandler(base::Context ctx, std::string sessionType, std::string mode, std::string requestId,
                     std::string sessionId)
      : ctx_(std::move(ctx)),
        sessionType_(std::move(sessionType)),
        mode_(std::move(mode)),
        requestId_(std::move(requestId)),
        sessionId_(std::move(sessionId)) {}

  void ForceStop() override {}
  // chat/finish "success", 200, marked Canceled.
  void OnCancel() override;
  void OnFinish(const std::string& reason, int64_t finishCode) override;
  // A code other than 200 is reported to the monitor before the send.
  void OnFinishData(const ::kemor::definition::ChatFinish& finish) override;
  void OnResumeConfirmation(int64_t errorCode) override;
  // A limit of 0 or less is sent as 200000; nothing without a response or with no tokens used.
  void PushContextUsage(const ::kemor::agent_graph::definition::Message* response, int64_t tokenLimit) override;
  void PushQueueRecoverNotification(const ::kemor::definition::ChatStart* start) override;
  void PushQueueingNotification(const ::kemor::definition::ModelQueueStatusResult* status) override;
  void SyncContextReference(const std::string& references) override;
  void SyncMemoryReferences(const std::string& references, const std::string& block) override;

  const base::Context& Ctx() const { return ctx_; }
  const std::string& SessionType() const { return sessionType_; }
  const std::string& Mode() const { return mode_; }
  const std::string& RequestId() const { return requestId_; }
  const std::string& SessionId() const { return sessionId_; }

 private:
  ::kemor::definition::ChatFinish Finish(const std::string& reason, int64_t finishCode) const;

  base::Context ctx_;
  std::string sessionType_;
  std::string mode_;
  std::string requestId_;
  std::string sessionId_;
};

}  // namespace kemor::chat::agents::support
