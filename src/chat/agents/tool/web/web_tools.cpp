#include "chat/agents/tool/web/web_tools.h"

namespace kemor::chat::agents::tool::web {

// fetch_content.
base::Result<std::shared_ptr<kit::InvokableTool>> NewFetchContentTool(const FetchContentConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// search_web.
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchWebTool(const SearchWebConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::agents::tool::web
