#pragma once
// A tool call's outcome, kept in its tool message's Extra under "toolCallResult".
#include <any>
#include <cstdint>
#include <functional>
#include <string>

#include "definition/chat_ask_records.h"
#include "util/record.h"

namespace kemor::chat::agents::coder::common {

// "INIT", "PENDING", "RUNNING", then one end status.
using ToolCallStatus = std::string;
inline const ToolCallStatus ToolCallStatusInit = "INIT";
inline const ToolCallStatus ToolCallStatusPending = "PENDING";
inline const ToolCallStatus ToolCallStatusRunning = "RUNNING";
inline const ToolCallStatus ToolCallStatusFinished = "FINISHED";
inline const ToolCallStatus ToolCallStatusError = "ERROR";
inline const ToolCallStatus ToolCallStatusCancelled = "CANCELLED";
inline const ToolCallStatus ToolCallStatusRunningInBackground = "RUNNING_IN_BACKGROUND";
inline const ToolCallStatus ToolCallStatusAsyncSpawned = "ASYNC_SPAWNED";

// What a sub-agent started in the background calls when it ends.
using AsyncDoneCallback = std::function<void(const ToolCallStatus& status, const std::string& result)>;

struct ToolCallResult {
  std::string Content;
  std::any RawData;  // the tool's typed result (a shared_ptr to its response record); not written
  ToolCallStatus Status;
  int64_t ErrorCode = 0;
  std::string ErrorMsg;
  int64_t Cost = 0;  // milliseconds
  KEMOR_FIELDS(io.opt("content", s.Content); io("Status", s.Status);
               io.opt("errorCode", s.ErrorCode); io.opt("errorMsg", s.ErrorMsg); io.opt("cost", s.Cost);)
};
KEMOR_RECORD(ToolCallResult);

}  // namespace kemor::chat::agents::coder::common
