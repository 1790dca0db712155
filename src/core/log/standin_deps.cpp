// Temporary: replaced by the real package (common/logging) when its set-up lands.
#include "core/log/standin_deps.h"

#include <mutex>

namespace kemor::core::log::standin {

void InitDefaultLogger(std::vector<Config> configs) {
  static std::once_flag once;
  std::call_once(once, [&] { (void)configs; });
}

}  // namespace kemor::core::log::standin
