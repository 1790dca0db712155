#pragma once
// The working space's pushes to the editor: the snapshot status that follows its file versions, the
// error-code text a file push carries, and the pushes themselves with what is read from the request
// context above, behind one narrow interface. Until the editor sync is installed the pushes do nothing
// and no quest task session is seen; the installed object lives for the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "chat/service/working_space_types.h"
#include "definition/chat_ask_records.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

// A snapshot's status from the statuses of its file versions: "INIT" with none, else the first rule
// that holds of generating, applying, applied, all generation stopped, all stopped, all accepted, some
// accepted, and "REJECTED" otherwise.
STATUS DeriveSnapshotStatus(const std::vector<std::string>& versionStatuses);

// A push's error code "code::message": the code and the message after "::"; without text after "::" the
// whole text is the code.
struct SplitCode {
  std::string code;
  std::string message;
};
SplitCode SplitErrorCode(std::string_view errorCode);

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
