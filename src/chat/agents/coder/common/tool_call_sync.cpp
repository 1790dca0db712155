#include "chat/agents/coder/common/tool_call_sync.h"

#include "chat/agents/coder/common/tool_call_result.h"
#include "chat/agents/coder/common/tool_client_results.h"
#include "util/record_io.h"

namespace kemor::chat::agents::coder::common {

KEMOR_RECORD_JSON(ToolCallSyncRequest)
KEMOR_RECORD_JSON(ToolCallResult)
KEMOR_RECORD_JSON(ToolFileResult)
KEMOR_RECORD_JSON(ToolEditFileResult)
KEMOR_RECORD_JSON(ProblemPosition)
KEMOR_RECORD_JSON(ProblemRange)
KEMOR_RECORD_JSON(ToolGetProblemsResult)
KEMOR_RECORD_JSON(ToolRunInTerminalResult)
KEMOR_RECORD_JSON(ToolMemoryResult)
KEMOR_RECORD_JSON(ToolSearchMemoryResult)

}  // namespace kemor::chat::agents::coder::common
