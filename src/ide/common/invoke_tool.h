#pragma once
// Tools that only the editor can run (reading its view of a file, its language services, its terminal):
// the engine sends `tool/invoke` to the client of the request context and waits for the answer.

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/transport/tool_invoke.h"
#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::ide::common {

using ToolInvokeResponse = ::kemor::core::transport::ToolInvokeResponse;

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

}  // namespace kemor::ide::common
