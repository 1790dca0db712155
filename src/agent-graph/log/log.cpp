#include "agent-graph/log/log.h"

#include <memory>
#include <mutex>

namespace kemor::agent_graph::log {
namespace {

// A plain lock: the sanitizers do not see the lock inside std::atomic<std::shared_ptr>.
std::mutex g_kitHostLoggerMu;
std::shared_ptr<const common::logging::Logger> g_kitHostLogger;

const common::logging::Logger& KitConsoleLogger() {
  static const common::logging::Logger logger = common::logging::NewLogger({ConsoleConfig()});
  return logger;
}

}  // namespace

common::logging::Config ConsoleConfig() {
  common::logging::Config c;
  c.Output = std::string(common::logging::kOutputConsole);
  c.EnableCaller = true;
  c.Level = static_cast<int8_t>(common::logging::Level::Debug);
  return c;
}

void SetLogger(common::logging::Logger logger) {
  auto next = std::make_shared<const common::logging::Logger>(std::move(logger));
  std::lock_guard l(g_kitHostLoggerMu);
  g_kitHostLogger = std::move(next);
}

common::logging::Logger Current() {
  std::shared_ptr<const common::logging::Logger> host;
  {
    std::lock_guard l(g_kitHostLoggerMu);
    host = g_kitHostLogger;
  }
  if (host) return *host;
  return KitConsoleLogger();
}

namespace detail {

void Write(common::logging::Level level, const std::source_location& loc, std::string message) {
  Current().Write(level, loc, std::move(message));
}

}  // namespace detail
}  // namespace kemor::agent_graph::log
