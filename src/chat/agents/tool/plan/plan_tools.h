#pragma once
// The task-list tools (add_tasks, update_tasks, todo_write), as the tool factory builds them. Least form until the tools land: the constructors give no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::plan {

namespace kit = ::kemor::agent_graph::tool;

struct AddTasksConfig {
  bool WriteToFile = false;
  std::string ExplanationDesc;
};

struct UpdateTasksConfig {
  bool WriteToFile = false;
  std::string ExplanationDesc;
};

struct TodoWriteConfig {
  bool WriteToFile = false;
  std::string SessionId;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewAddTasksTool(const AddTasksConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewUpdateTasksTool(const UpdateTasksConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTodoWriteTool(const TodoWriteConfig& config);

}  // namespace kemor::chat::agents::tool::plan
