#pragma once
// The team task tools (TaskCreate, TaskUpdate, TaskGet, TaskList): text front ends of the session's team
// task store (extension/task), shared by a leading agent and its teammates.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "extension/task/task_store.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::task {

namespace kit = ::kemor::agent_graph::tool;
using ::kemor::extension::task::Task;

// (session id, owner name) -> the owner's tool-call id, empty when unknown.
using ToolCallIdResolver = std::function<std::string(const std::string& sessionId, const std::string& owner)>;
// (session id, owner name) -> agent name and role, each empty when unknown.
using AgentInfoResolver =
    std::function<std::pair<std::string, std::string>(const std::string& sessionId, const std::string& owner)>;

// An empty SessionId means the session of the call's context.
struct TaskCreateConfig {
  std::string SessionId;
};
struct TaskGetConfig {
  std::string SessionId;
};
struct TaskListConfig {
  std::string SessionId;
};
struct TaskUpdateConfig {
  std::string SessionId;
  ToolCallIdResolver ToolCallIdResolverFn;
  AgentInfoResolver AgentInfoResolverFn;
};

struct TaskCreateRequest {
  std::string Subject;
  std::string Description;
  std::string ActiveForm;
  std::map<std::string, nlohmann::ordered_json> Metadata;
  KEMOR_FIELDS(io("subject", s.Subject); io("description", s.Description); io.opt("activeForm", s.ActiveForm);
               io.opt("metadata", s.Metadata);)
};
KEMOR_RECORD(TaskCreateRequest);

struct TaskGetRequest {
  std::string TaskId;
  KEMOR_FIELDS(io("taskId", s.TaskId);)
};
KEMOR_RECORD(TaskGetRequest);

struct TaskListRequest {
  KEMOR_FIELDS((void)s; (void)io;)
};
KEMOR_RECORD(TaskListRequest);

struct TaskUpdateRequest {
  std::string TaskId;
  std::string Subject;
  std::string Description;
  std::string ActiveForm;
  std::string Status;
  std::string Owner;
  std::vector<std::string> AddBlocks;
  std::vector<std::string> AddBlockedBy;
  std::map<std::string, nlohmann::ordered_json> Metadata;  // a null value deletes the key
  KEMOR_FIELDS(io("taskId", s.TaskId); io.opt("subject", s.Subject); io.opt("description", s.Description);
               io.opt("activeForm", s.ActiveForm); io.opt("status", s.Status); io.opt("owner", s.Owner);
               io("addBlocks", s.AddBlocks); io("addBlockedBy", s.AddBlockedBy); io.opt("metadata", s.Metadata);)
};
KEMOR_RECORD(TaskUpdateRequest);

struct TaskCreateResponse {
  Task Task_;
  bool Success = false;
  std::string Message;
  KEMOR_FIELDS(io("task", s.Task_); io("success", s.Success); io("message", s.Message);)
};
KEMOR_RECORD(TaskCreateResponse);

struct TaskGetResponse {
  Task Task_;
  bool Success = false;
  std::vector<Task> BlockingTasks;
  std::vector<Task> BlockedTasks;
  KEMOR_FIELDS(io("task", s.Task_); io("success", s.Success); io.opt("blockingTasks", s.BlockingTasks);
               io.opt("blockedTasks", s.BlockedTasks);)
};
KEMOR_RECORD(TaskGetResponse);

struct TaskListResponse {
  std::vector<Task> Tasks;
  int TotalCount = 0;
  int PendingCount = 0;
  int CompleteCount = 0;
  KEMOR_FIELDS(io("tasks", s.Tasks); io("totalCount", s.TotalCount); io("pendingCount", s.PendingCount);
               io("completeCount", s.CompleteCount);)
};
KEMOR_RECORD(TaskListResponse);

struct TaskUpdateResponse {
  Task Task_;
  bool Success = false;
  std::string Message;
  std::vector<std::string> UnblockedTasks;
  KEMOR_FIELDS(io("task", s.Task_); io("success", s.Success); io("message", s.Message);
               io.opt("unblockedTasks", s.UnblockedTasks);)
};
KEMOR_RECORD(TaskUpdateResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskCreateTool(const TaskCreateConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskUpdateTool(const TaskUpdateConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskGetTool(const TaskGetConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskListTool(const TaskListConfig& config);

}  // namespace kemor::chat::agents::tool::task
