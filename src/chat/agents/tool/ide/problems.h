#pragma once
// The editor's problems (diagnostics) of files, through its "get_problems" tool.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"

namespace kemor::chat::agents::tool::ide {

struct Problems {
  std::vector<definition::Problem> problems;
  std::string lintStatus;
};

// Asks the editor synchronously (timeoutSeconds applies only to asynchronous tool calls); fails when the
// call fails, the editor reports no success or the answer does not decode.
base::Result<Problems> GetProblem(const base::Context& ctx, const std::vector<std::string>& filePaths,
                                  const std::string& sessionId, const std::string& requestId,
                                  const std::string& toolCallId, int64_t timeoutSeconds);

}  // namespace kemor::chat::agents::tool::ide
