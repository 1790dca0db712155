#pragma once
// The working space's in-memory registry: the checkable lock, the per-path task queue, the shared maps
// (current snapshots, streamed contents, file messages, version and diff counts, edit methods, apply
// progress), the per-path and per-session holds, the two modes drawn from feature flags, the service
// start, the failed-edit telemetry and the editor's file save.
//
// Every map access is one locked step; a read followed by a write is not atomic.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/service/working_space_types.h"
#include "definition/working_space_records.h"

namespace kemor::core::experiment {
class ExperimentalCenter;
}
namespace kemor::ide::common {
struct ToolInvokeResponse;
}

namespace kemor::chat::service {

// A lock that tells how long it has been held. Any task may release it. A holder may name itself with a
// token; a release under a token then leaves the lock alone unless that token still holds it, so the
// former holder of a lock that was taken over cannot free the new holder's lock.
class CheckableMutex {
 public:
  void Lock();
  // Releasing a free lock is harmless.
  void Unlock();
  // Never waits for another holder: false at once when the lock is taken.
  bool TryLock();
  bool IsLocked() const { return locked_.load() > 0; }
  // Milliseconds since the lock was taken; -1 when free.
  int64_t LockTime() const;

  bool TryLockAs(const std::string& token);
  // True when token held the lock and it is now released.
  bool UnlockAs(const std::string& token);
  std::string Holder() const;

 private:
  void LockAs(const std::string* token);

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  std::string holder_;
  std::atomic<int64_t> locked_{0};  // Unix ms when taken, 0 while free
};

// Lets the tasks of one file path run one after another in arrival order. A task waits at most
// kTaskQueueWait for the task before it; on time-out it fails and the task after it no longer waits for it.
class TaskQueue {
 public:
  TaskQueue();
  // Registers the task and waits for the one before it to be released. Calls are admitted one at a time.
  bool AddTask(const std::string& id, const std::string& sessionId);
  // Lets the next task go; releasing the newest task resets the queue. Never waits for AddTask.
  void ReleaseTask(const std::string& id);

  struct State;

 private:
  std::mutex mu_;  // held by AddTask through its wait
  std::shared_ptr<State> st_;
};

inline constexpr std::chrono::seconds kTaskQueueWait{300};
inline constexpr int64_t kFileLockLimitMs = 600000;
inline constexpr int64_t kSessionLockLimitMs = 120000;

// Streamed content of a version while the model generates it.
struct GeneratingContent {
  std::string FullContent;
};
using ApplyingContent = definition::ApplyStreamContent;

// ---- maps ----
std::pair<definition::Snapshot, bool> GetCurrentSnapshot(const std::string& sessionId);
void SetCurrentSnapshot(const std::string& sessionId, const definition::Snapshot& snapshot);
void DelCurrentSnapshot(const std::string& sessionId);

std::pair<int, bool> GetCurrentSessionStatus(const std::string& projectUri, const std::string& sessionId);
void SetCurrentSessionStatus(const std::string& projectUri, const std::string& sessionId, int status);
void DelCurrentSessionStatus(const std::string& projectUri, const std::string& sessionId);
// Session ids with status 2 over all projects, in no fixed order.
std::vector<std::string> GetAllActiveSessions();

std::pair<GeneratingContent, bool> GetWorkingSpaceFileGeneratingContent(const std::string& key);
void SetWorkingSpaceFileGeneratingContent(const std::string& key, GeneratingContent content);
void DelWorkingSpaceFileGeneratingContent(const std::string& key);

std::pair<ApplyingContent, bool> GetWorkingSpaceFileApplyingContent(const std::string& key);
void SetWorkingSpaceFileApplyingContent(const std::string& key, ApplyingContent content);
void DelWorkingSpaceFileApplyingContent(const std::string& key);

std::string GetFileMessage(const std::string& id);
std::string GetFileMessageCode(const std::string& id);
void SetFileMessage(const std::string& id, const std::string& message);
void SetFileMessageCode(const std::string& id, const std::string& code);
void SetFileMessageAndCode(const std::string& id, const std::string& message, const std::string& code);
void CleanFileMessage(const std::string& id);

std::pair<base::Chan<std::string>, bool> GetGlobalFileChan(const std::string& key);
void SetGlobalFileChan(const std::string& key, base::Chan<std::string> ch);
void DelGlobalFileChan(const std::string& key);

std::pair<std::shared_ptr<TaskQueue>, bool> GetWorkingSpaceFileQueue(const std::string& filePath);
void SetWorkingSpaceFileQueue(const std::string& filePath, std::shared_ptr<TaskQueue> queue);

std::pair<std::string, bool> GetSnapshotRequestId(const std::string& snapshotId);
void SetSnapshotRequestId(const std::string& snapshotId, const std::string& requestId);

std::pair<std::string, bool> GetWorkingSpaceFileMethod(const std::string& id);
void SetWorkingSpaceFileMethod(const std::string& id, const std::string& method);
void DelWorkingSpaceFileMethod(const std::string& id);

std::pair<int, bool> GetWorkingSpaceFileVersion(const std::string& sessionId, const std::string& filePath);
void SetWorkingSpaceFileVersion(const std::string& sessionId, const std::string& filePath, int count);
void InitWorkingSpaceFileVersionMap(const std::string& sessionId);
void DelWorkingSpaceFileVersionMap(const std::string& sessionId);

std::pair<definition::DiffInfo, bool> GetWorkingSpaceFileDiffInfo(const std::string& sessionId,
                                                                  const std::string& filePath);
void SetWorkingSpaceFileDiffInfo(const std::string& sessionId, const std::string& filePath,
                                 const definition::DiffInfo& info);
void InitWorkingSpaceFileDiffInfoMap(const std::string& sessionId);
void DelWorkingSpaceFileDiffInfoMap(const std::string& sessionId);

std::pair<definition::DiffInfo, bool> GetWorkingSpaceFileLastDiffInfo(const std::string& sessionId,
                                                                      const std::string& id);
void SetWorkingSpaceFileLastDiffInfo(const std::string& sessionId, const std::string& id,
                                     const definition::DiffInfo& info);
void DelWorkingSpaceFileLastDiffInfoMap(const std::string& sessionId);

// Concurrent maps.
std::shared_ptr<CheckableMutex> GetSessionLock(const std::string& sessionId);
std::shared_ptr<CheckableMutex> GetWorkingSpaceFileLock(const std::string& filePath);
std::pair<std::string, bool> GetWorkingSpaceFileIng(const std::string& id);
void SetWorkingSpaceFileIng(const std::string& id, const std::string& status);
void DelWorkingSpaceFileIng(const std::string& id);
std::pair<std::string, bool> GetWorkingSpaceFileStatus(const std::string& id);
void SetWorkingSpaceFileStatus(const std::string& id, const std::string& status);
void DelWorkingSpaceFileStatus(const std::string& id);

// Empties every map, hold and queue (service start and tests).
void ResetWorkingSpaceState();

// ---- holds ----
// Takes the file path's lock (lock mode) or a slot in its queue (queue mode) for the item `itemId`; a
// lock held above kFileLockLimitMs is taken over. "lock_error" when refused.
OpError AcquireWorkingSpaceFileHold(const std::string& itemId, const std::string& sessionId,
                                    const std::string& filePath);
// Gives back what the item took, whatever the mode is now; nothing when it took nothing or its lock was
// taken over meanwhile.
void ReleaseWorkingSpaceFileHold(const std::string& itemId);
// Snapshot creation's session lock under `token`; taken over above kSessionLockLimitMs.
OpError AcquireSessionLock(const std::string& sessionId, const std::string& chatRecordId, const std::string& token);
void ReleaseSessionLock(const std::string& sessionId, const std::string& token);

// ---- modes ----
int FileParallelMode();
int SearchReplaceMode();
void SetFileParallelMode(int mode);
void SetSearchReplaceMode(int mode);
// Draws both modes from the flags (the flag-update callback).
void ApplyWorkingSpaceFlags(const core::experiment::ExperimentalCenter& flags);

// ---- failed edits, file save ----
// What the file-operation events tell of a file as it is now on disk: the text after the path's last
// "." (empty when nothing follows it), line feeds, bytes, and tokens at one per three bytes (at least 1).
// An unreadable file counts as empty.
struct FileStatistics {
  std::string fileType;
  int64_t lines = 0;
  int64_t tokens = 1;
  int64_t length = 0;
};
FileStatistics GetFileStatistics(const std::string& filePath);
// The values of the event "chat-ai-developer-workspace-file-operation" for one failed edit.
std::map<std::string, std::string> FileEditErrorEventData(const std::string& sessionId,
                                                          const std::string& chatRecordId,
                                                          const std::string& filePath, const std::string& opType,
                                                          const std::string& chatMode, const std::string& errorCode,
                                                          const std::string& method);
void ReportFileEditError(const std::string& sessionId, const std::string& chatRecordId, const std::string& filePath,
                         const std::string& opType, const std::string& chatMode, const std::string& errorCode,
                         const std::string& method);
// Asks the editor to save filePath: whether it saved.
base::Result<bool> saveFile(const base::Context& ctx, const std::string& filePath);
// The answer of the editor's "save_file" call read as saveFile reads it.
base::Result<bool> ReadSaveFileAnswer(const base::Result<ide::common::ToolInvokeResponse>& answer);

}  // namespace kemor::chat::service
