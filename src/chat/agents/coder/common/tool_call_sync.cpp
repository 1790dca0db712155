#include "chat/agents/coder/common/tool_call_sync.h"

#include "chat/agents/coder/common/tool_call_result.h"
#include "util/record_io.h"

namespace kemor::chat::agents::coder::common {

KEMOR_RECORD_JSON(ToolCallSyncRequest)
KEMOR_RECORD_JSON(ToolCallResult)

}  // namespace kemor::chat::agents::coder::common
