#include "common/remoting/logging/logger.h"

#include <shared_mutex>

namespace kemor::common::remoting::logging {
namespace {
std::shared_mutex g_mu;
std::shared_ptr<Logger>& Slot() {
  static std::shared_ptr<Logger> l = std::make_shared<NopLogger>();
  return l;
}
}  // namespace

void SetLogger(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  std::unique_lock lock(g_mu);
  Slot() = std::move(logger);
}

std::shared_ptr<Logger> GetLogger() {
  std::shared_lock lock(g_mu);
  return Slot();
}

}  // namespace kemor::common::remoting::logging
