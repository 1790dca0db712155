#pragma once
// Tools that only the editor can run (reading its view of a file, its language services, its terminal):
// the engine sends `tool/invoke` to the client of the request context and waits for the answer.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::ide::common {

// The result of `tool/invoke`, and the parameters of the client's `tool/invokeResult`.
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

// The parameters of `tool/invoke`. With async set, the reply only acknowledges and the result follows
// as the client's `tool/invokeResult`.
struct ToolInvokeRequest {
  std::string sessionId;
  std::string requestId;
  std::string toolCallId;
  std::string name;
  definition::JsonMap parameters;
  bool async = false;
  KEMOR_FIELDS(io("sessionId", s.sessionId); io("requestId", s.requestId); io("toolCallId", s.toolCallId);
               io("name", s.name); io.list("parameters", s.parameters); io("async", s.async);)
};
KEMOR_RECORD(ToolInvokeRequest);

// How long the client may take to answer `tool/invoke`.
inline constexpr int64_t kToolInvokeReplySeconds = 120;

// Runs one editor tool. A synchronous call returns the client's answer (also one whose success is false);
// an asynchronous one waits for the result for timeoutSeconds (below 1: until ctx ends). Failures are
// unified errors: 40441 cancelled (also a client that closed its connection), 40500 a failed request,
// 40504 no asynchronous result in time.
base::Result<ToolInvokeResponse> InvokeTool(const base::Context& ctx, const ToolInvokeRequest& request,
                                            int64_t timeoutSeconds);

// The wait table of asynchronous calls, process-wide: one slot per tool-call id while its call waits.
// Registers the slot of a tool call (replacing an earlier one); the channel gets the one response.
base::Chan<ToolInvokeResponse> RegisterToolWaiter(const std::string& toolCallId);
// Removes the slot when its wait ends without a response.
void RemoveToolWaiter(const std::string& toolCallId);
// Takes the slot of resp.toolCallId out of the table and hands it the response; without one, the error
// "[common_dev_agent] no waiting tool call, toolCallId=<id>" and nothing changes.
base::Status ReceiveToolResponse(const base::Context& ctx, const ToolInvokeResponse& resp);

// The text cut to its first headLines and last tailLines lines around the line `ellipsis` (LF line ends)
// when it has more than maxLines lines; else the text unchanged. Error when headLines + tailLines leaves no
// room for the ellipsis line.
base::Result<std::string> TruncateTerminalLines(std::string_view content, int64_t maxLines, int64_t headLines,
                                                int64_t tailLines, std::string_view ellipsis);

}  // namespace kemor::ide::common
