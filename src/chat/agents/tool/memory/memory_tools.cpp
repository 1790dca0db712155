#include "chat/agents/tool/memory/memory_tools.h"

namespace kemor::chat::agents::tool::memory {

// update_memory.
base::Result<std::shared_ptr<kit::InvokableTool>> NewCreateMemoryTool(const CreateMemoryConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// search_memory.
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchMemoryTool(const SearchMemoryConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::agents::tool::memory
