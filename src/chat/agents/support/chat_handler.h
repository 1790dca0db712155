#pragma once
// What the agent run time tells the client about a request's outcome: finishes, cancels, queueing,
// resume offers, context usage and references. Pushes are best effort: no operation reports a failure.
#include <cstdint>
#include <string>

namespace kemor::definition {
struct ChatFinish;
struct ChatStart;
struct ModelQueueStatusResult;
}  // namespace kemor::definition
namespace kemor::agent_graph::definition {
struct Message;
}

namespace kemor::chat::agents::support {

class ChatHandler {
 public:
  virtual ~ChatHandler() = default;
  virtual void ForceStop() = 0;
  virtual void OnCancel() = 0;
  virtual void OnFinish(const std::string& reason, int64_t finishCode) = 0;
  virtual void OnFinishData(const ::kemor::definition::ChatFinish& finish) = 0;
  virtual void OnResumeConfirmation(int64_t errorCode) = 0;
  // response: the model's answer, or null.
  virtual void PushContextUsage(const ::kemor::agent_graph::definition::Message* response, int64_t tokenLimit) = 0;
  // start / status: null when there is none.
  virtual void PushQueueRecoverNotification(const ::kemor::definition::ChatStart* start) = 0;
  virtual void PushQueueingNotification(const ::kemor::definition::ModelQueueStatusResult* status) = 0;
  // Context references as JSON text.
  virtual void SyncContextReference(const std::string& references) = 0;
  // Memory references as JSON text, and the memory reference block.
  virtual void SyncMemoryReferences(const std::string& references, const std::string& block) = 0;
};

}  // namespace kemor::chat::agents::support
