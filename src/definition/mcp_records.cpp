#include "definition/mcp_records.h"

#include "util/record_io.h"

namespace kemor::definition {

KEMOR_RECORD_JSON_LOOSE(MCPMarketServerItem)
KEMOR_RECORD_JSON_LOOSE(MCPMarketListRequest)
KEMOR_RECORD_JSON_LOOSE(MCPMarketListResult)
KEMOR_RECORD_JSON_LOOSE(MCPInstallRequest)
KEMOR_RECORD_JSON_LOOSE(MCPInstallResult)
KEMOR_RECORD_JSON_LOOSE(McpSeverListParams)
KEMOR_RECORD_JSON_LOOSE(McpSeverEditInfo)
KEMOR_RECORD_JSON_LOOSE(McpSeverEditParams)
KEMOR_RECORD_JSON_LOOSE(McpSeverOperationParams)
KEMOR_RECORD_JSON_LOOSE(McpOpsResult)
KEMOR_RECORD_JSON_LOOSE(McpVerifyParams)
KEMOR_RECORD_JSON_LOOSE(GetMcpServerDetailParams)

}  // namespace kemor::definition
