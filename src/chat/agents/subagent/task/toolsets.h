#pragma once
// The fixed tool lists of the built-in sub-agent kinds (the Search kind's are the search sub-agent's).
// Each takes (context, leader session id, leader request id, the sub-agent's ask); a tool the factory
// cannot make is left out, and a context without a workspace fails.
#include "chat/agents/subagent/task/registry.h"

namespace kemor::chat::agents::subagent::task {

base::Result<ToolList> InitCodingTools(const base::Context& ctx, const std::string& sessionId,
                                       const std::string& requestId, const definition::AskParams& ask);
base::Result<ToolList> InitBrowserUseTools(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const definition::AskParams& ask);
base::Result<ToolList> InitVerifyTools(const base::Context& ctx, const std::string& sessionId,
                                       const std::string& requestId, const definition::AskParams& ask);
base::Result<ToolList> InitResearchTools(const base::Context& ctx, const std::string& sessionId,
                                         const std::string& requestId, const definition::AskParams& ask);
base::Result<ToolList> InitCodeReviewTools(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const definition::AskParams& ask);

}  // namespace kemor::chat::agents::subagent::task
