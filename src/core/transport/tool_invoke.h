#pragma once
// The waiters of asynchronous `tool/invoke` calls: a call whose client answered only with the tool call's
// id waits here for the matching `tool/invokeResult`.
#include <string>

#include "base/chan.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::core::transport {

struct ToolInvokeResponse {
  std::string toolCallId;
  std::string name;
  bool success = false;
  std::string errorMessage;
  definition::JsonMap result;
  KEMOR_FIELDS(io("toolCallId", s.toolCallId); io("name", s.name); io("success", s.success);
               io("errorMessage", s.errorMessage); io("result", s.result);)
};
KEMOR_RECORD(ToolInvokeResponse);

// Registers the waiter of a tool call (replacing an earlier one); the channel gets the one response.
base::Chan<ToolInvokeResponse> RegisterToolWaiter(const std::string& toolCallId);
// Removes the waiter when its wait ends without a response.
void RemoveToolWaiter(const std::string& toolCallId);
// Removes the waiter under resp.toolCallId and hands it the response; without one, the error
// "[common_dev_agent] no waiting tool call, toolCallId=<id>" and nothing changes.
base::Status ReceiveToolResponse(const base::Context& ctx, const ToolInvokeResponse& resp);

}  // namespace kemor::core::transport
