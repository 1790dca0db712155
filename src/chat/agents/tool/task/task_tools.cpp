#include "chat/agents/tool/task/task_tools.h"

namespace kemor::chat::agents::tool::task {

// TaskCreate.
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskCreateTool(const TaskCreateConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// TaskUpdate.
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskUpdateTool(const TaskUpdateConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// TaskGet.
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskGetTool(const TaskGetConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// TaskList.
base::Result<std::shared_ptr<kit::InvokableTool>> NewTaskListTool(const TaskListConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::agents::tool::task
