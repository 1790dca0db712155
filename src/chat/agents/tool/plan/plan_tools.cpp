#include "chat/agents/tool/plan/plan_tools.h"

namespace kemor::chat::agents::tool::plan {

// add_tasks.
base::Result<std::shared_ptr<kit::InvokableTool>> NewAddTasksTool(const AddTasksConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// update_tasks.
base::Result<std::shared_ptr<kit::InvokableTool>> NewUpdateTasksTool(const UpdateTasksConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// todo_write.
base::Result<std::shared_ptr<kit::InvokableTool>> NewTodoWriteTool(const TodoWriteConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::agents::tool::plan
