// Temporary: replaced by the real packages (core/stable, core/telemetry, util) when they land.
#include "core/transport/standin_deps.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "global/global.h"

namespace kemor::core::transport::standin {

void GoSafe(const base::Context& ctx, std::function<void()> fn, const std::string& scene) {
  base::Go([ctx, fn = std::move(fn), scene] {
    try {
      fn();
    } catch (...) {
      common::logging::FromContext(ctx).Errorf("[{}] recovered from panic: {}", scene,
                                               errors::GetRecoverMessage(std::current_exception()));
    }
  });
}

void Report(const std::string& event, const std::string& requestId, const std::map<std::string, std::string>& data) {
  (void)event;
  (void)requestId;
  (void)data;
  common::logging::Warn("Reporter is not initialized, skipping report");
}

std::string GetZarnHomePath() {
  if (const char* h = std::getenv("KEMOR_HOME"); h != nullptr && *h != '\0') return h;
  if (!global::WorkDir.empty()) return global::WorkDir;
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec).string();
  if (!ec) {
    auto pos = exe.rfind("/bin/");
    if (pos != std::string::npos && pos > 0) return exe.substr(0, pos);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.kemor";
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  return std::string(xdg && *xdg ? xdg : "/tmp") + "/.kemor";
}

}  // namespace kemor::core::transport::standin
