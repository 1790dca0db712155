#pragma once
// The structured task tools (TaskCreate, TaskUpdate, TaskGet, TaskList), as the tool factory builds them.
// Least form until the tools land: the constructors give no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::task {

namespace kit = ::kemor::agent_graph::tool;

struct TaskCreateConfig {};
struct TaskUpdateConfig {};
struct TaskGetConfig {};
struct TaskListConfig {};

base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskCreateTool(const TaskCreateConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskUpdateTool(const TaskUpdateConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskGetTool(const TaskGetConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskListTool(const TaskListConfig& config);

}  // namespace kemor::chat::agents::tool::task
