#pragma once
// The task-list tools (add_tasks, update_tasks, todo_write): each call changes the session's one task
// tree (extension/plan) and answers the model with the whole list as it stands afterwards.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "extension/plan/task_tree.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::plan {

namespace kit = ::kemor::agent_graph::tool;

struct AddTasksConfig {
  std::string ExplanationDesc;  // empty: the default sentence
};

struct UpdateTasksConfig {
  std::string ExplanationDesc;
};

struct TodoWriteConfig {
  std::string SessionId;  // empty: the session of the call's context
};

struct AddTaskDetail {
  std::string ID;
  std::string Content;
  std::string ParentTaskID;
  std::string AfterTaskID;
  std::string Status;
  KEMOR_FIELDS(io("id", s.ID); io("content", s.Content); io("parent_task_id", s.ParentTaskID);
               io("after_task_id", s.AfterTaskID); io("status", s.Status);)
};
KEMOR_RECORD(AddTaskDetail);

struct AddTasksRequest {
  std::vector<AddTaskDetail> Tasks;
  KEMOR_FIELDS(io("tasks", s.Tasks);)
};
KEMOR_RECORD(AddTasksRequest);

struct UpdateTaskDetail {
  std::string ID;
  std::string State;
  std::string Content;
  KEMOR_FIELDS(io("id", s.ID); io("status", s.State); io("content", s.Content);)
};
KEMOR_RECORD(UpdateTaskDetail);

struct UpdateTasksRequest {
  std::vector<UpdateTaskDetail> Tasks;
  KEMOR_FIELDS(io("tasks", s.Tasks);)
};
KEMOR_RECORD(UpdateTasksRequest);

struct TodoWriteItem {
  std::string ID;
  std::string Content;
  std::string Status;
  KEMOR_FIELDS(io("id", s.ID); io("content", s.Content); io("status", s.Status);)
};
KEMOR_RECORD(TodoWriteItem);

struct TodoWriteRequest {
  bool Merge = false;
  std::vector<TodoWriteItem> Todos;
  KEMOR_FIELDS(io("merge", s.Merge); io("todos", s.Todos);)
};
KEMOR_RECORD(TodoWriteRequest);

// The three responses share one shape.
struct TaskListToolResponse {
  std::vector<extension::plan::AddOrUpdateResult> Results;
  extension::plan::DetailPlan DetailPlan;
  std::vector<std::string> FixedIds;
  KEMOR_FIELDS(io("results", s.Results); io("detailPlan", s.DetailPlan); io("fixedIds", s.FixedIds);)
};
struct AddTasksResponse : TaskListToolResponse {};
struct UpdateTasksResponse : TaskListToolResponse {};
struct TodoWriteResponse : TaskListToolResponse {};
KEMOR_RECORD(AddTasksResponse);
KEMOR_RECORD(UpdateTasksResponse);
KEMOR_RECORD(TodoWriteResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewAddTasksTool(const AddTasksConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewUpdateTasksTool(const UpdateTasksConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTodoWriteTool(const TodoWriteConfig& config);

}  // namespace kemor::chat::agents::tool::plan
