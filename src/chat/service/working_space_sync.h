#pragma once
// What the working space pushes to the editor and reads from the request context above it, behind one
// narrow interface. Until the editor sync is installed the pushes do nothing and no quest task session is
// seen; the installed object lives for the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "definition/chat_ask_records.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

class WorkingSpaceSync {
 public:
  virtual ~WorkingSpaceSync() = default;
  // Pushes one file version with its counts (workingSpaceFile/sync).
  virtual void SyncWorkingSpaceFile(const base::Context& ctx, const definition::WorkingSpaceFile& file,
                                    std::string_view mode, int64_t versionCount, const definition::DiffInfo& diffInfo,
                                    const definition::DiffInfo& lastDiffInfo, const std::string& content,
                                    const std::string& snapshotId, const std::string& errorCode) {}
  // Pushes the session's snapshot list (snapshot/syncAll).
  virtual void SyncSnapshotList(const base::Context& ctx, const std::string& sessionId,
                                std::string_view refreshType) {}
  // Stores the status derived from the snapshot's files.
  virtual void syncSnapshotListByFile(const base::Context& ctx, const std::string& sessionId,
                                      const definition::Snapshot& snapshot) {}
  // Rebuilds the snapshot request-id map of the session.
  virtual void fillSnapshotRequest(const std::string& sessionId) {}
  // The quest task session the request runs in ("context_key_quest_task_session_info"), if any.
  virtual std::optional<definition::TaskSessionInfo> QuestTaskSession(const base::Context& ctx) {
    return std::nullopt;
  }
};

// The installed sync; a do-nothing one until SetWorkingSpaceSync. Never null.
std::shared_ptr<WorkingSpaceSync> GetWorkingSpaceSync();
// Installs a sync; null puts the do-nothing one back.
void SetWorkingSpaceSync(std::shared_ptr<WorkingSpaceSync> sync);

}  // namespace kemor::chat::service
