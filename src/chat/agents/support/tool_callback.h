#pragma once
// What the tool run time tells the client about a call's state. Each operation returns the push record
// it sent (or would have sent).
#include <functional>
#include <memory>
#include <string>

#include "chat/agents/coder/common/tool_call_result.h"
#include "chat/agents/coder/common/tool_call_sync.h"

namespace kemor::agent_graph::definition {
struct ToolCall;
}

namespace kemor::chat::agents::support {

using ::kemor::chat::agents::coder::common::ToolCallResult;
using ::kemor::chat::agents::coder::common::ToolCallStatus;
using ::kemor::chat::agents::coder::common::ToolCallSyncRequest;
using KitToolCall = ::kemor::agent_graph::definition::ToolCall;

class ToolCallbackHandler {
 public:
  virtual ~ToolCallbackHandler() = default;
  // After a call ran.
  virtual ToolCallSyncRequest OnFinish(const KitToolCall& call, const ToolCallResult& result) = 0;
  // Consent given ("RUNNING") or refused ("CANCELLED").
  virtual ToolCallSyncRequest OnStatusChange(const KitToolCall& call, const std::string& status) = 0;
  // Before the turn: calls that wait for consent, and the others.
  virtual void PushPendingStatus(const KitToolCall& call) = 0;
  virtual void PushRunningStatus(const KitToolCall& call) = 0;
};

using ::kemor::chat::agents::coder::common::AsyncDoneCallback;

// Optional second interface of a tool callback handler (find it with dynamic_pointer_cast).
class AsyncDoneCallbackMaker {
 public:
  virtual ~AsyncDoneCallbackMaker() = default;
  virtual AsyncDoneCallback MakeAsyncDoneCallback(const KitToolCall& call) = 0;
};

}  // namespace kemor::chat::agents::support
