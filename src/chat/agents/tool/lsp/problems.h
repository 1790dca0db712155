#pragma once
// Diagnostics of files from the local language server, over a websocket at "ws://<address>/ws": one
// "textDocument/diagnostic" request per file, answers matched by id. The get_problems variant that needs
// no editor is built on it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/tool/ide/problems.h"
#include "definition/working_space_records.h"

namespace kemor::chat::agents::tool::lsp {

namespace kit = ::kemor::agent_graph::tool;

// One problem as the language server reports it, with the source lines it covers.
struct Result {
  std::string filePath;
  std::string message;
  definition::ProblemRange range;
  std::string severity;  // "Error", "Warning", "Information" or "Hint"
  std::string sourceCode;
};

// Asks the server at addr (host:port) about every file in order, waiting at most timeoutSeconds for each
// answer. The dial and every read also end when ctx ends. Any failure fails the whole call.
base::Result<std::vector<Result>> InvokeLSP(const base::Context& ctx, const std::string& addr,
                                            const std::vector<std::string>& filePaths, int64_t timeoutSeconds);

// The problems of the files from the language server at the configured address.
base::Result<std::vector<definition::Problem>> GetProblem(const base::Context& ctx,
                                                          const std::vector<std::string>& filePaths,
                                                          const std::string& requestId, const std::string& toolCallId,
                                                          int64_t timeoutSeconds);

// The model's text: "Problems:\n" and every problem (location lines counted from 1), or "No errors found.".
std::string FormatProblems(const ide::GetProblemsResponse& response);

// The language-server variant of get_problems (RequestId, Timeout and ExplanationDesc are used).
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetProblemsTool(const ide::GetProblemsConfig& config);

}  // namespace kemor::chat::agents::tool::lsp
