#include "core/api/api.h"

#include <mutex>

#include "common/logging/logging.h"
#include "core/api/agent/agent.h"
#include "core/api/system/system.h"

namespace kemor::core::api {

void Initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    agent::InitHandlers();
    system::InitHandlers();
    common::logging::Info("API handlers initialized");
  });
}

}  // namespace kemor::core::api
