#include "chat/service/diff_apply_errors.h"

#include <atomic>

namespace kemor::chat::service {

DiffApplyErrors& DiffApplyErrorMap() {
  // Never destroyed: background tasks may still store into it while the process exits.
  static auto* errors = new DiffApplyErrors();
  return *errors;
}

namespace {
std::atomic<void (*)()> g_localApplyProbe{nullptr};
}  // namespace

void SetLocalApplyProbeForTest(void (*probe)()) { g_localApplyProbe.store(probe); }

void RunLocalApplyProbe() {
  if (auto* probe = g_localApplyProbe.load(std::memory_order_relaxed)) probe();
}

}  // namespace kemor::chat::service
