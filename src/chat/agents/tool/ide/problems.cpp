#include "chat/agents/tool/ide/problems.h"

#include "ide/common/invoke_tool.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::ide {

base::Result<Problems> GetProblem(const base::Context& ctx, const std::vector<std::string>& filePaths,
                                  const std::string& sessionId, const std::string& requestId,
                                  const std::string& toolCallId, int64_t timeoutSeconds) {
  ::kemor::ide::common::ToolInvokeRequest req;
  req.sessionId = sessionId;
  req.requestId = requestId;
  req.toolCallId = toolCallId;
  req.name = "get_problems";
  req.parameters["filePaths"] = filePaths;
  req.parameters["file_paths"] = filePaths;
  auto resp = ::kemor::ide::common::InvokeTool(ctx, req, timeoutSeconds);
  if (!resp) return base::Fail(resp.error());
  if (!resp->success) return base::Fail(base::Errorf("get problems failed: {}", resp->errorMessage));
  Problems out;
  try {
    if (auto it = resp->result.find("problems"); it != resp->result.end() && !it->second.is_null()) {
      out.problems = it->second.get<std::vector<definition::Problem>>();
    }
    if (auto it = resp->result.find("lintStatus"); it != resp->result.end() && it->second.is_string()) {
      out.lintStatus = it->second.get<std::string>();
    }
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("decode problems: {}", e.what()));
  }
  return out;
}

}  // namespace kemor::chat::agents::tool::ide
