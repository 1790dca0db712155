#include "context-search-engine/pkg/eval_metrics/eval_mode.h"

#include <atomic>
#include <cstdlib>

#include "base/strconv.h"

namespace kemor::context_search_engine::pkg::eval_metrics {
namespace {

std::atomic<bool>& EvalModeSwitch() {
  static std::atomic<bool> on{ParseEvalMode(std::getenv("TAVISH_CLIENT_EVALUATION_MODE"))};
  return on;
}

}  // namespace

bool ParseEvalMode(const char* value) {
  if (value == nullptr) return false;
  return base::ParseBool(value).value_or(false);
}

bool IsEvalMode() { return EvalModeSwitch().load(std::memory_order_relaxed); }

void SetEvalModeForTest(bool on) { EvalModeSwitch().store(on, std::memory_order_relaxed); }

}  // namespace kemor::context_search_engine::pkg::eval_metrics
