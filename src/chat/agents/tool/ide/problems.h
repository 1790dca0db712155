#pragma once
// The editor's problems (diagnostics) of files, through its "get_problems" tool, and the get_problems
// agent tool over them.

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::ide {

namespace kit = ::kemor::agent_graph::tool;

struct Problems {
  std::vector<definition::Problem> problems;
  std::string lintStatus;
};

// Asks the editor synchronously (timeoutSeconds applies only to asynchronous tool calls). Fails when the
// call fails, when the editor reports no success and sends no result (40500 with its message), or when
// the answer does not decode.
base::Result<Problems> GetProblem(const base::Context& ctx, const std::vector<std::string>& filePaths,
                                  const std::string& sessionId, const std::string& requestId,
                                  const std::string& toolCallId, int64_t timeoutSeconds);

struct GetProblemsConfig {
  std::string SessionId;
  std::string RequestId;
  int64_t Timeout = 0;  // seconds
  std::string ExplanationDesc;
};

struct GetProblemsRequest {
  std::vector<std::string> FilePaths;
  std::string ToolCallId;
  KEMOR_FIELDS(io("file_paths", s.FilePaths); io("tool_call_id", s.ToolCallId);)
};
KEMOR_RECORD(GetProblemsRequest);

struct GetProblemsResponse {
  std::vector<definition::Problem> Problems;
  std::string LintStatus;
  KEMOR_FIELDS(io("problems", s.Problems); io("lintStatus", s.LintStatus);)
};
KEMOR_RECORD(GetProblemsResponse);

// The editor variant of get_problems.
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetProblemsTool(const GetProblemsConfig& config);

// The shared parts of both get_problems variants: the tool's description of itself (extraPoints appended
// to the description) and its argument reading (lenient JSON, "tool_call_id" from the extra values).
std::shared_ptr<kit::ToolInfo> GetProblemsToolInfo(const std::string& explanationDesc, const std::string& extraPoints);
base::Result<std::any> ParseGetProblemsInput(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input);

// The model's text: at most maxProblems blocks; with no problems, the lint status's text.
std::string FormatProblems(const GetProblemsResponse& response, size_t maxProblems = 20);

// The default text of the `explanation` parameter.
inline constexpr const char* kDefaultExplanationDesc =
    "One sentence explain why this tool is being used, and how it contributes to the goal.";

}  // namespace kemor::chat::agents::tool::ide
