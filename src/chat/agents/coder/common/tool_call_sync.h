#pragma once
// The tool-state push record `tool/call/sync`, also kept as a tool message's stored tool result.
#include <cstdint>
#include <string>

#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::chat::agents::coder::common {


struct ToolCallSyncRequest {
  std::string SessionId;
  std::string RequestId;
  std::string ProjectPath;
  std::string ToolCallId;
  std::string ToolCallStatus;
  definition::JsonMap Parameters;
  definition::Json Results;
  int64_t ErrorCode = 0;
  std::string ErrorMsg;
  std::string ToolCallName;
  definition::JsonMap ExtraParameters;
  KEMOR_FIELDS(io.opt("sessionId", s.SessionId); io.opt("requestId", s.RequestId); io.opt("projectPath", s.ProjectPath);
               io.opt("toolCallId", s.ToolCallId); io.opt("toolCallStatus", s.ToolCallStatus);
               io.opt("parameters", s.Parameters); io.opt("results", s.Results); io.opt("errorCode", s.ErrorCode);
               io.opt("errorMsg", s.ErrorMsg); io.opt("toolCallName", s.ToolCallName);
               io.opt("extraParameters", s.ExtraParameters);)
};
KEMOR_RECORD(ToolCallSyncRequest);

}  // namespace kemor::chat::agents::coder::common
