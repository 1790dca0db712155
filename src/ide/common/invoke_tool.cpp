#include "ide/common/invoke_tool.h"

#include <chrono>
#include <string_view>

#include "base/chan.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/transport/comm_server.h"
#include "core/transport/rpc_conn.h"
#include "util/record_io.h"

namespace kemor::ide::common {

namespace errors = ::kemor::core::errors;
namespace transport = ::kemor::core::transport;

KEMOR_RECORD_JSON(ToolInvokeRequest)

namespace {

base::Error UnifiedError(int64_t code, std::string message) {
  return errors::AsError(errors::New(code, std::move(message)));
}

// The unified error of a `tool/invoke` that could not be sent or was not answered.
base::Error InvokeFailure(const base::Context& ctx, const base::Error& err) {
  const std::string& text = err.String();
  // a request context ends with the connection that read it, so a closed connection is tested first
  if (err.Is(transport::ErrConnectionClosed) ||
      text.find("client closes the connection without sending close message") != std::string::npos) {
    return UnifiedError(40441, "The tool invocation was canceled");
  }
  if (err.Is(base::ErrCanceled) || (ctx.Done() && ctx.Err() && err.Is(*ctx.Err()) && !err.Is(base::ErrDeadlineExceeded))) {
    return UnifiedError(40441, text);
  }
  if (std::string_view(text).starts_with("context canceled")) return UnifiedError(40441, "The tool invocation was canceled");
  return UnifiedError(40500, text);
}

// Waits for the asynchronous result registered under toolCallId.
base::Result<ToolInvokeResponse> AwaitResult(const base::Context& ctx, base::Chan<ToolInvokeResponse> slot,
                                             const std::string& toolCallId, int64_t timeoutSeconds) {
  base::Context waitCtx = ctx;
  base::CancelFunc cancel = [] {};
  if (timeoutSeconds >= 1) std::tie(waitCtx, cancel) = base::WithTimeout(ctx, std::chrono::seconds(timeoutSeconds));
  auto r = slot.Recv(waitCtx);
  cancel();
  if (r) return std::move(*r);
  transport::RemoveToolWaiter(toolCallId);
  // a result handed over while the wait ended is still taken
  if (auto late = slot.TryRecv()) return std::move(*late);
  if (ctx.Done()) return base::Fail(UnifiedError(40441, "user cancelled"));
  return base::Fail(UnifiedError(40504, "ide timeout"));
}

}  // namespace

base::Result<ToolInvokeResponse> InvokeTool(const base::Context& ctx, const ToolInvokeRequest& request,
                                            int64_t timeoutSeconds) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  log.Debugf("[common_dev_agent] invoke ide tool requestId={}, toolCallId={}, toolName={}", request.requestId,
             request.toolCallId, request.name);
  // The slot exists before the request leaves: a client may deliver the result before its acknowledgement.
  std::optional<base::Chan<ToolInvokeResponse>> slot;
  if (request.async) slot = transport::RegisterToolWaiter(request.toolCallId);

  std::string reply;
  base::Status sent = transport::SendRequestWithTimeout(ctx, "tool/invoke", definition::Json(request).dump(), &reply,
                                                        std::chrono::seconds(kToolInvokeReplySeconds));
  ToolInvokeResponse response;
  if (sent) {
    try {
      auto j = definition::Json::parse(reply);
      if (!j.is_null()) j.get_to(response);
    } catch (const std::exception& e) {
      sent = base::Fail(base::Errorf("decode tool/invoke result: {}", e.what()));
    }
  }
  if (!sent) {
    if (slot) transport::RemoveToolWaiter(request.toolCallId);
    log.Errorf("tool/invoke failed: {}", sent.error().String());
    return base::Fail(InvokeFailure(ctx, sent.error()));
  }
  if (!request.async) {
    log.Debugf("[common_dev_agent] receive ide tool result, requestId={}, toolCallId={}", request.requestId,
               request.toolCallId);
    return response;
  }
  // The acknowledgement names the call whose result follows; it is the request's own id unless the client
  // gives another.
  std::string waitId = request.toolCallId;
  if (!response.toolCallId.empty() && response.toolCallId != request.toolCallId) {
    transport::RemoveToolWaiter(request.toolCallId);
    waitId = response.toolCallId;
    slot = transport::RegisterToolWaiter(waitId);
  }
  auto result = AwaitResult(ctx, *slot, waitId, timeoutSeconds);
  if (result) {
    log.Debugf("[common_dev_agent] receive ide tool async result, requestId={}, toolCallId={}", request.requestId,
               waitId);
  }
  return result;
}

}  // namespace kemor::ide::common
