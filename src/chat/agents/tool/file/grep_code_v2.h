#pragma once
// grep_code over ripgrep: one `rg` child process per call, its heading output read line by line into match
// blocks under a time limit, the blocks widened to definitions where the code graph knows them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/tool/file/grep_code_types.h"

namespace kemor::chat::agents::tool::file {

namespace kit = ::kemor::agent_graph::tool;

inline constexpr int singleFileMaxCount = 15;
inline constexpr int maxColumnOneLineLength = 1024;
inline constexpr int64_t defaultGrepCodeV2Timeout = 10;
inline constexpr int externalMaxDepth = 10;

base::Result<std::shared_ptr<kit::InvokableTool>> NewGrepCodeToolV2(const GrepCodeConfig& config);

struct PathAnalysisResult {
  bool IsExternal = false;
  std::string SearchPath;
  std::string WorkDir;
  bool PathExists = false;
};
PathAnalysisResult AnalyzePath(const std::string& workspacePath, const std::string& path);

// The argument lists of a workspace search and of a search outside the workspace (SearchPath last).
std::vector<std::string> buildArgs(const std::string& workspacePath, const GrepCodeRequestV2& req);
std::vector<std::string> buildArgsForExternal(const GrepCodeRequestV2& req, const std::string& searchPath);

struct ProcessRun {
  std::shared_ptr<GrepCodeResponse> Response;  // null on error
  std::optional<base::Error> Err;
  std::string Stderr;
};
// Runs the command, parsing its output, for at most timeoutSeconds (the caller's context does not stop
// it). A run that reaches the limit returns the blocks read so far without an error.
ProcessRun ExecuteWithTimeout(const std::string& executable, const std::vector<std::string>& args,
                              const std::string& workDir, const std::string& parserBase, int maxResultCount,
                              int64_t timeoutMillis, const std::function<bool(const std::string&)>& keepPath = {});

}  // namespace kemor::chat::agents::tool::file
