#include "agent-graph/log/log.h"

#include <atomic>
#include <memory>

namespace kemor::agent_graph::log {
namespace {

std::atomic<std::shared_ptr<const common::logging::Logger>> g_kitHostLogger;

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
  g_kitHostLogger.store(std::make_shared<const common::logging::Logger>(std::move(logger)));
}

common::logging::Logger Current() {
  if (auto host = g_kitHostLogger.load()) return *host;
  return KitConsoleLogger();
}

namespace detail {

void Write(common::logging::Level level, const std::source_location& loc, std::string message) {
  Current().Write(level, loc, std::move(message));
}

}  // namespace detail
}  // namespace kemor::agent_graph::log
