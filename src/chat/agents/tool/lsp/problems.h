#pragma once
// Diagnostics of files from the local language server.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"

namespace kemor::chat::agents::tool::lsp {

// The language server's problems of the files, waiting at most timeoutSeconds. No language server
// client is built into this engine yet: every call fails with "lsp server is not available".
base::Result<std::vector<definition::Problem>> GetProblem(const base::Context& ctx,
                                                          const std::vector<std::string>& filePaths,
                                                          const std::string& requestId, const std::string& toolCallId,
                                                          int64_t timeoutSeconds);

}  // namespace kemor::chat::agents::tool::lsp
