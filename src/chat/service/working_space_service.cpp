#include "chat/service/working_space_service.h"

#include <mutex>

#include "chat/provider/working_space_file_provider.h"
#include "chat/service/diff_apply.h"
#include "chat/service/re_apply.h"
#include "chat/service/working_space_apply.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_listener.h"
#include "chat/service/working_space_state.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"

namespace kemor::chat::service {

namespace {

std::mutex g_workingSpaceServiceMu;
std::shared_ptr<ChatWorkingSpaceServiceManager> g_workingSpaceService;
std::once_flag g_workingSpaceFlagsOnce;

}  // namespace

ChatWorkingSpaceServiceManager::ChatWorkingSpaceServiceManager(
    std::shared_ptr<storage::database::ChatSnapshotOrmTemplate> snapshots,
    std::shared_ptr<storage::database::ChatWorkingSpaceFileOrmTemplate> files,
    std::shared_ptr<storage::database::ChatWorkingSpaceFileReferenceOrmTemplate> refs,
    std::shared_ptr<provider::WorkingSpaceFileProvider> store)
    : snapshots_(std::move(snapshots)),
      files_(std::move(files)),
      refs_(std::move(refs)),
      store_(store ? std::move(store) : std::make_shared<provider::LocalFileWorkingSpaceFileProvider>()) {}

std::shared_ptr<provider::WorkingSpaceFileProvider> ChatWorkingSpaceServiceManager::GetWorkingSpaceFileProvider(
    const std::string&) const {
  return store_;
}

std::shared_ptr<ChatWorkingSpaceServiceManager> WorkingSpaceServiceManager() {
  std::lock_guard lk(g_workingSpaceServiceMu);
  return g_workingSpaceService;
}

void SetWorkingSpaceServiceManager(std::shared_ptr<ChatWorkingSpaceServiceManager> manager) {
  std::lock_guard lk(g_workingSpaceServiceMu);
  g_workingSpaceService = std::move(manager);
}

void InitWorkingSpaceService() {
  common::logging::Info("start to init working space service");
  SetWorkingSpaceServiceManager(std::make_shared<ChatWorkingSpaceServiceManager>(
      storage::database::ChatSnapshotTemplate(), storage::database::ChatWorkingSpaceFileTemplate(),
      storage::database::ChatWorkingSpaceFileReferenceTemplate()));
  ResetWorkingSpaceState();
  SetListeners({std::make_shared<EventTrackerListener>()});
  InstallWorkingSpaceApplyOperations();
  SetReApply(ReApply);
  SetWorkingSpaceSessionClear([](const std::string& sessionId) {
    if (auto service = WorkingSpaceServiceManager()) (void)service->ClearSession(sessionId);
  });
  std::call_once(g_workingSpaceFlagsOnce, [] {
    core::experiment::ConfigService().RegisterCallback(
        [](const core::experiment::Configs&, const core::experiment::Configs&) {
          ApplyWorkingSpaceFlags(core::experiment::ConfigService());
        });
  });
  common::logging::Info("init working space service");
}

}  // namespace kemor::chat::service
