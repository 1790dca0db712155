#include "chat/agents/tool/codebase/search_tools.h"

namespace kemor::chat::agents::tool::codebase {

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchCodebaseTool(const SearchCodebaseConfig&) {
  return std::shared_ptr<kit::InvokableTool>();
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchSymbolTool(const SearchCodebaseConfig&) {
  return std::shared_ptr<kit::InvokableTool>();
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchLspTool(const SearchLspConfig&) {
  return std::shared_ptr<kit::InvokableTool>();
}

}  // namespace kemor::chat::agents::tool::codebase
