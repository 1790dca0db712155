#include "ide/common/invoke_tool.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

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
KEMOR_RECORD_JSON(ToolInvokeResponse)

namespace {

std::mutex g_toolWaitersMu;
std::map<std::string, base::Chan<ToolInvokeResponse>>& ToolWaiters() {
  static auto* m = new std::map<std::string, base::Chan<ToolInvokeResponse>>();
  return *m;
}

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
  RemoveToolWaiter(toolCallId);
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
  if (request.async) slot = RegisterToolWaiter(request.toolCallId);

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
    if (slot) RemoveToolWaiter(request.toolCallId);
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
    RemoveToolWaiter(request.toolCallId);
    waitId = response.toolCallId;
    slot = RegisterToolWaiter(waitId);
  }
  auto result = AwaitResult(ctx, *slot, waitId, timeoutSeconds);
  if (result) {
    log.Debugf("[common_dev_agent] receive ide tool async result, requestId={}, toolCallId={}", request.requestId,
               waitId);
  }
  return result;
}

base::Chan<ToolInvokeResponse> RegisterToolWaiter(const std::string& toolCallId) {
  base::Chan<ToolInvokeResponse> ch(1);
  std::lock_guard lk(g_toolWaitersMu);
  ToolWaiters().insert_or_assign(toolCallId, ch);
  return ch;
}

void RemoveToolWaiter(const std::string& toolCallId) {
  std::lock_guard lk(g_toolWaitersMu);
  ToolWaiters().erase(toolCallId);
}

base::Status ReceiveToolResponse(const base::Context&, const ToolInvokeResponse& resp) {
  std::optional<base::Chan<ToolInvokeResponse>> ch;
  {
    std::lock_guard lk(g_toolWaitersMu);
    auto it = ToolWaiters().find(resp.toolCallId);
    if (it == ToolWaiters().end()) {
      return base::Failf("[common_dev_agent] no waiting tool call, toolCallId={}", resp.toolCallId);
    }
    ch = it->second;
    ToolWaiters().erase(it);
  }
  // The slot holds one value and only this call sends to it; a caller that just gave up leaves it unread.
  (void)ch->TrySend(resp);
  return base::Ok();
}

base::Result<std::string> TruncateTerminalLines(std::string_view content, int64_t maxLines, int64_t headLines,
                                                int64_t tailLines, std::string_view ellipsis) {
  // CR and CRLF count as LF; the text is copied only when it has one.
  std::string normalised;
  std::string_view text = content;
  if (content.find('\r') != std::string_view::npos) {
    normalised.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
      if (content[i] == '\r') {
        normalised.push_back('\n');
        if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
      } else {
        normalised.push_back(content[i]);
      }
    }
    text = normalised;
  }
  // More than maxLines lines means at least maxLines line feeds; counting stops there.
  int64_t feeds = 0;
  for (size_t at = 0; feeds < maxLines; ++feeds, ++at) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) break;
  }
  if (feeds < maxLines) return std::string(content);
  if (headLines < 0 || tailLines < 0 || headLines + tailLines > maxLines - 1) {
    return base::Fail(base::Errorf("headLines + tailLines must be less than maxLines"));
  }
  // The head ends after its last line feed; the tail starts at the line feed before its first line.
  size_t headEnd = 0;
  for (int64_t i = 0; i < headLines; ++i) headEnd = text.find('\n', headEnd) + 1;
  size_t tailStart = text.size();
  for (int64_t i = 0; i < tailLines; ++i) tailStart = text.rfind('\n', tailStart - 1);
  std::string out;
  out.reserve(headEnd + ellipsis.size() + (text.size() - tailStart));
  out.append(text.substr(0, headEnd)).append(ellipsis).append(text.substr(tailStart));
  return out;
}

}  // namespace kemor::ide::common
