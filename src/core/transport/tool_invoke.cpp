#include "core/transport/tool_invoke.h"

#include <map>
#include <mutex>
#include <optional>

#include "util/record_io.h"

namespace kemor::core::transport {
namespace {

std::mutex mu;
std::map<std::string, base::Chan<ToolInvokeResponse>>& Waiters() {
  static auto* m = new std::map<std::string, base::Chan<ToolInvokeResponse>>();
  return *m;
}

}  // namespace

base::Chan<ToolInvokeResponse> RegisterToolWaiter(const std::string& toolCallId) {
  base::Chan<ToolInvokeResponse> ch(1);
  std::lock_guard lk(mu);
  Waiters().insert_or_assign(toolCallId, ch);
  return ch;
}

void RemoveToolWaiter(const std::string& toolCallId) {
  std::lock_guard lk(mu);
  Waiters().erase(toolCallId);
}

base::Status ReceiveToolResponse(const base::Context&, const ToolInvokeResponse& resp) {
  std::optional<base::Chan<ToolInvokeResponse>> ch;
  {
    std::lock_guard lk(mu);
    auto it = Waiters().find(resp.toolCallId);
    if (it == Waiters().end()) {
      return base::Failf("[common_dev_agent] no waiting tool call, toolCallId={}", resp.toolCallId);
    }
    ch = it->second;
    Waiters().erase(it);
  }
  // The channel holds one value and only this call sends to it.
  (void)ch->TrySend(resp);
  return base::Ok();
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(ToolInvokeResponse)

}  // namespace kemor::core::transport
