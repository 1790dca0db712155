#include "chat/service/working_space_sync.h"

#include <mutex>

namespace kemor::chat::service {

namespace {

std::mutex g_syncMu;

std::shared_ptr<WorkingSpaceSync>& Installed() {
  static auto* sync = new std::shared_ptr<WorkingSpaceSync>(std::make_shared<WorkingSpaceSync>());
  return *sync;
}

}  // namespace

std::shared_ptr<WorkingSpaceSync> GetWorkingSpaceSync() {
  std::lock_guard lk(g_syncMu);
  return Installed();
}

void SetWorkingSpaceSync(std::shared_ptr<WorkingSpaceSync> sync) {
  std::lock_guard lk(g_syncMu);
  Installed() = sync ? std::move(sync) : std::make_shared<WorkingSpaceSync>();
}

}  // namespace kemor::chat::service
