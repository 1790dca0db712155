#pragma once
// The team task list of a session: tasks with numeric ids, owners, statuses and two-way dependency links,
// one JSON file per task in <home>/.kemor/cache/experts/<session id>/tasks. One store per session lives
// for the process; it loads the folder on first use. Every operation runs under the store's read-write
// lock; UpdateTaskWith reads, changes and writes one task under a single hold of the write lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "util/record.h"

namespace kemor::extension::task {

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusInProgress = "in_progress";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusCancelled = "cancelled";
inline constexpr std::string_view kStatusFailed = "failed";

bool IsValidStatus(std::string_view status);

struct Task {
  std::string ID;
  std::string Subject;
  std::string Description;
  std::string Status;
  std::string Owner;
  std::vector<std::string> Blocks;     // tasks this task blocks
  std::vector<std::string> BlockedBy;  // tasks that block this task
  std::map<std::string, nlohmann::ordered_json> Metadata;
  std::string ActiveForm;
  int64_t GmtCreate = 0;  // Unix ms
  int64_t GmtModified = 0;
  KEMOR_FIELDS(io("id", s.ID); io("subject", s.Subject); io("description", s.Description); io("status", s.Status);
               io.opt("owner", s.Owner); io.opt("blocks", s.Blocks); io.opt("blockedBy", s.BlockedBy);
               io.opt("metadata", s.Metadata); io.opt("activeForm", s.ActiveForm); io("gmtCreate", s.GmtCreate);
               io("gmtModified", s.GmtModified);)
};
KEMOR_RECORD(Task);

// A "pending" task with both times now.
Task NewTask(std::string id, std::string subject, std::string description);

struct TaskListResult {
  std::vector<Task> Tasks;  // ascending by id read as an integer
  int TotalCount = 0;
  int PendingCount = 0;
  int CompleteCount = 0;
};

class TaskStore {
 public:
  // Loads every <id>.json of folder; unreadable files are logged and skipped.
  explicit TaskStore(std::string folder);

  const std::string& Folder() const { return folder_; }

  // Gives the task the next id (one above the largest numeric id), stores and writes it. Fails for a
  // null task and when the file cannot be written (the task is then not kept).
  base::Result<Task> CreateTaskAutoID(const Task* task);
  // A copy of the stored task; "task with ID %s not found".
  base::Result<Task> GetTask(const std::string& id) const;
  // Replaces the stored task (keeping its creation time) and writes it; a failed write keeps the old
  // task and fails.
  base::Status UpdateTask(const Task* task);
  // Under one hold of the write lock: copies the task, lets `change` edit the copy (its error stores
  // nothing), then stores and writes it as UpdateTask does. Gives the task as it was before the change.
  base::Result<Task> UpdateTaskWith(const std::string& id, const std::function<base::Status(Task&)>& change);
  TaskListResult GetTaskListResponse() const;
  // Links `id` as blocking each existing listed task (and those as blocked by it); unknown ids skipped.
  base::Status AddBlocks(const std::string& id, const std::vector<std::string>& blocks);
  // The mirror of AddBlocks.
  base::Status AddBlockedBy(const std::string& id, const std::vector<std::string>& blockedBy);
  std::vector<Task> GetBlockingTasks(const std::string& id) const;
  std::vector<Task> GetBlockedTasks(const std::string& id) const;
  // Removes `id` from the blocked-by lists of the tasks it blocks; the ids whose list became empty.
  std::vector<std::string> UpdateDependenciesOnComplete(const std::string& id);

 private:
  Task* find(const std::string& id);
  const Task* find(const std::string& id) const;
  base::Status write(const Task& t) const;
  void writeLogged(const Task& t) const;

  std::string folder_;
  mutable std::shared_mutex mu_;
  std::vector<Task> tasks_;
};

// True for an id that may name a folder: not empty, ".", or "..", no "/", "\" or NUL.
bool IsSafeFolderName(std::string_view id);

// The folder of a session's team tasks.
std::string TaskFolderOf(const std::string& sessionId);

// The session's store, made and loaded on first use; fails for a session id that cannot name a folder.
base::Result<std::shared_ptr<TaskStore>> GetTaskStore(const std::string& sessionId);

// Forgets every loaded store, so that the next use reads the files again.
void DropTaskStores();

}  // namespace kemor::extension::task
