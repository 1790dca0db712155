#include "chat/service/working_space_sync.h"

#include <map>
#include <mutex>

#include "chat/service/working_space_service.h"
#include "common/logging/logging.h"
#include "storage/database/workspace_orm.h"

namespace kemor::chat::service {

namespace log = common::logging;

STATUS DeriveSnapshotStatus(const std::vector<std::string>& versionStatuses) {
  if (versionStatuses.empty()) return StatusInit;
  std::map<std::string_view, size_t> n;
  for (const auto& s : versionStatuses) ++n[s];
  const size_t total = versionStatuses.size();
  auto count = [&](std::initializer_list<STATUS> statuses) {
    size_t sum = 0;
    for (auto s : statuses) {
      if (auto it = n.find(s); it != n.end()) sum += it->second;
    }
    return sum;
  };
  if (count({StatusGenerating, StatusDeleting}) > 0) return StatusGenerating;
  if (count({StatusApplying}) > 0) return StatusApplying;
  if (count({StatusApplied, StatusDeleted}) > 0) return StatusApplied;
  if (total == count({StatusGeneratingCancelled, StatusGeneratingFailed})) return StatusGeneratingCancelled;
  if (total == count({StatusGeneratingCancelled, StatusApplyingCancelled, StatusGeneratingFailed,
                      StatusApplyingFailed, StatusDeletingFailed})) {
    return StatusApplyingCancelled;
  }
  if (total == count({StatusAccepted})) return StatusAccepted;
  if (count({StatusAccepted}) > 0) return StatusPartiallyAccepted;
  return StatusRejected;
}

SplitCode SplitErrorCode(std::string_view errorCode) {
  const auto sep = errorCode.find("::");
  if (sep == std::string_view::npos || sep + 2 == errorCode.size()) return {std::string(errorCode), {}};
  return {std::string(errorCode.substr(0, sep)), std::string(errorCode.substr(sep + 2))};
}

base::Result<definition::WorkingSpaceFileVO> ChatWorkingSpaceServiceManager::GetFileChangeBySessionId(
    const base::Context& ctx, const std::string& sessionId, const std::string& fileId) {
  auto versions = files_->ListWorkingSpaceFileByFileId(sessionId, fileId);
  if (!versions) return std::unexpected(versions.error());
  if (versions->empty()) return base::Failf("no modification for session {}, file: {}", sessionId, fileId);

  std::string first;
  if (auto c = getFullContent(ctx, versions->front())) {
    first = std::move(*c);
  } else {
    log::Errorf("get first content err: {}", c.error().String());
  }
  std::string latest;
  if (auto c = getFullContent(ctx, versions->back())) {
    latest = std::move(*c);
  } else {
    log::Errorf("get latest content err: {}", c.error().String());
  }

  definition::WorkingSpaceFileVO change;
  change.sessionId = sessionId;
  change.fileId = fileId;
  if (versions->back().status == StatusDeleted) {
    change.mode = ModeDelete;
    latest.clear();
  } else {
    change.mode = first.empty() ? ModeAdd : ModeModified;
  }
  change.beforeContent = std::move(first);
  change.afterContent = std::move(latest);
  return change;
}

ChatWorkingSpaceServiceManager::FileChanges ChatWorkingSpaceServiceManager::ListFileChangesBySessionId(
    const base::Context& ctx, const std::string& sessionId) {
  FileChanges out;
  auto versions = files_->ListWorkingSpaceFileBySession(sessionId);
  if (!versions) {
    log::Errorf("list file changes by session id err: {}", versions.error().String());
    out.err = versions.error();
    return out;
  }
  std::vector<std::string> paths;
  for (const auto& v : *versions) {
    if (std::find(paths.begin(), paths.end(), v.fileId) == paths.end()) paths.push_back(v.fileId);
  }
  std::string failures;
  for (const auto& path : paths) {
    auto change = GetFileChangeBySessionId(ctx, sessionId, path);
    if (!change) {
      log::Errorf("get file {} change by session id {} err: {}", path, sessionId, change.error().String());
      if (!failures.empty()) failures += '\n';
      failures += change.error().String();
      continue;
    }
    out.files.push_back(std::move(*change));
  }
  if (!failures.empty()) out.err = base::Error(failures);
  return out;
}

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
