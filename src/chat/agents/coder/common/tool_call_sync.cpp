#include "chat/agents/coder/common/tool_call_sync.h"

#include "util/record_io.h"

namespace kemor::chat::agents::coder::common {

KEMOR_RECORD_JSON(ToolCallSyncRequest)

}  // namespace kemor::chat::agents::coder::common
