#include "chat/agents/tool/file/walk_task.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "base/chan.h"
#include "base/task_pool.h"
#include "chat/agents/tool/file/tool_errors.h"

namespace kemor::chat::agents::tool::file {

base::Status RunWalkWithTimeout(const base::Context& parent, int64_t timeoutSeconds,
                                std::function<base::Status(const base::Context&)> walk, const std::string& crashPrefix) {
  auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(timeoutSeconds));
  base::Chan<base::Status> done(1);
  base::Go([ctx = ctx, done, walk = std::move(walk), crashPrefix]() mutable {
    base::Status st;
    try {
      st = walk(ctx);
    } catch (const std::exception& e) {
      st = base::Fail(base::Errorf("{} panic: {}", crashPrefix, e.what()));
    } catch (...) {
      st = base::Fail(base::Errorf("{} panic: unknown", crashPrefix));
    }
    (void)done.TrySend(std::move(st));
  });
  auto got = done.Recv(ctx);
  const bool ended = ctx.Done();
  const bool deadline = ended && !parent.Done() && ctx.Err() && ctx.Err()->Is(base::ErrDeadlineExceeded);
  cancel();
  if (got && (got->has_value() || !ended)) return *got;
  // the derived context ended first, or the walk stopped because it ended
  if (deadline) {
    return base::Fail(ToolError(ToolCallTimeout, fmt::format("operation timed out after {}: context deadline exceeded",
                                                             DurationText(timeoutSeconds))));
  }
  return base::Fail(ToolError(ToolCallCancel, "user cancelled"));
}

}  // namespace kemor::chat::agents::tool::file
