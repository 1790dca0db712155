#pragma once
// The session task tree: one tree of tasks per chat session, kept as JSON in the `task_tree` table of
// the chat database. Every operation loads the tree, and those that change it save it back; operations
// on the trees run one at a time, so concurrent writers of one session lose nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/record.h"

namespace kemor::extension::plan {

inline constexpr std::string_view kTaskStatusPending = "PENDING";
inline constexpr std::string_view kTaskStatusInProgress = "IN_PROGRESS";
inline constexpr std::string_view kTaskStatusComplete = "COMPLETE";
inline constexpr std::string_view kTaskStatusCancelled = "CANCELLED";
inline constexpr std::string_view kTaskStatusError = "ERROR";

// COMPLETE, CANCELLED and ERROR.
bool IsFinishedStatus(std::string_view status);

struct TaskNode {
  std::string ID;
  std::string ParentID;  // empty for a root
  std::string Status;
  std::string Content;
  int64_t StartTime = 0;  // Unix ms, 0 when unset
  int64_t EndTime = 0;
  std::vector<std::string> RelatedMessageIDs;
  TaskNode* Parent = nullptr;
  std::vector<std::shared_ptr<TaskNode>> Children;
};

struct TaskTree {
  std::vector<std::shared_ptr<TaskNode>> Roots;
  std::unordered_map<std::string, std::shared_ptr<TaskNode>> Nodes;
  bool Pause = false;
};

// One record handed to the store.
struct RecordToAddOrUpdate {
  std::string ID;
  std::string ParentID;
  std::string PrevID;  // the task to insert after
  std::string Status;
  std::string Content;
};

struct AddOrUpdateResult {
  std::string ID;
  bool Success = false;
  std::string Message;
  std::string Action;  // "added", "updated" or "skipped"
  KEMOR_FIELDS(io("id", s.ID); io("success", s.Success); io("message", s.Message); io("action", s.Action);)
};
KEMOR_RECORD(AddOrUpdateResult);

struct DetailPlan {
  std::string TaskTreeJson;
  std::string MarkdownContent;
  KEMOR_FIELDS(io("taskTreeJson", s.TaskTreeJson); io("markdownContent", s.MarkdownContent);)
};
KEMOR_RECORD(DetailPlan);

// The results, one per record, and the ids of parent tasks whose status the store corrected.
struct AddOrUpdateOutcome {
  std::vector<AddOrUpdateResult> Results;
  std::vector<std::string> FixedIds;
};

// Adds (adding true) or updates the records in the session's tree; without a tree, a new one is built
// from all records.
AddOrUpdateOutcome AddOrUpdateTaskRecords(const std::string& sessionId, const std::vector<RecordToAddOrUpdate>& records,
                                          bool adding);
// merge false replaces the session's tree by one built from the records; merge true adds unknown ids and
// updates known ones.
AddOrUpdateOutcome AddOrUpdateTaskRecordsV2(const std::string& sessionId, const std::vector<RecordToAddOrUpdate>& records,
                                            bool merge);
// The session's tree; none when it has none or it cannot be read (logged).
std::optional<TaskTree> GetTaskTree(const std::string& sessionId);
// True when every task of the session's tree is finished, or when the session has no tree.
bool HasAllTasksFinished(const std::string& sessionId);
// Sets the tree's pause flag; false when the session has no tree.
bool SetPause(const std::string& sessionId, bool pause);
// The session's plan as Markdown and JSON; none without a task tree.
std::optional<DetailPlan> GenerateDetailPlan(const std::string& sessionId);
// Logs the statistics of the session's task list for the request.
void CollectTodoStatistics(const std::string& sessionId, const std::string& requestId);

// The tree's stored JSON form and the Markdown list (exposed for tests and benchmarks).
std::string TaskTreeToJson(const TaskTree& tree);
std::optional<TaskTree> TaskTreeFromJson(std::string_view text);
std::string TaskTreeMarkdown(const TaskTree& tree);

}  // namespace kemor::extension::plan
