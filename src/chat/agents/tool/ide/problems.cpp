#include "chat/agents/tool/ide/problems.h"

#include <fmt/format.h>

#include "chat/chains/common/helpers.h"
#include "common/logging/logging.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "ide/common/invoke_tool.h"
#include "util/flags.h"
#include "util/json_lenient.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::ide {

KEMOR_RECORD_JSON(GetProblemsRequest)
KEMOR_RECORD_JSON(GetProblemsResponse)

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
  if (!resp) {
    ::kemor::common::logging::FromContext(ctx).Errorf("get problems failed: {}", resp.error().String());
    return base::Fail(resp.error());
  }
  // An editor that failed and sent nothing must not read as a file without problems.
  if (!resp->success && resp->result.empty()) return base::Fail(file::ToolError(file::ToolInternalError, resp->errorMessage));
  GetProblemsResponse decoded;
  try {
    definition::Json j = resp->result;
    from_json(j, decoded);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("unmarshal JSON result error:{}", e.what()));
  }
  return Problems{std::move(decoded.Problems), std::move(decoded.LintStatus)};
}

std::shared_ptr<kit::ToolInfo> GetProblemsToolInfo(const std::string& explanationDesc, const std::string& extraPoints) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "get_problems";
  info->Description =
      "Get any compile or lint errors in a code file. If the user mentions errors or problems in a file, they may be "
      "referring to these. Use the tool to see the same errors that the user is seeing." +
      extraPoints;
  info->ReadOnly = true;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  agent_graph::definition::Schema paths{.Type = "array"};
  paths.Items = std::make_shared<agent_graph::definition::Schema>(agent_graph::definition::Schema{
      .Type = "string", .Description = "The absolute paths of mentioned or edited files, multiple files supported"});
  info->Parameters->Properties["file_paths"] = paths;
  info->Parameters->Properties["explanation"] = {
      .Type = "string", .Description = explanationDesc.empty() ? kDefaultExplanationDesc : explanationDesc};
  info->Parameters->Required = {"file_paths"};
  return info;
}

base::Result<std::any> ParseGetProblemsInput(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input) {
  auto req = std::make_shared<GetProblemsRequest>();
  if (auto st = ::kemor::util::Unmarshal(input ? input->Arguments : "", *req); !st) {
    ::kemor::common::logging::FromContext(ctx).Errorf("parse get_problems arguments: {}", st.error().String());
    return base::Fail(file::ToolError(file::ToolInvalidArguments, fmt::format("parse arguments error: {}", st.error().String())));
  }
  if (auto id = input ? chains::common::GetString(input->Extra, "tool_call_id") : ""; !id.empty()) req->ToolCallId = id;
  return std::any(req);
}

std::string FormatProblems(const GetProblemsResponse& response, size_t maxProblems) {
  const size_t n = response.Problems.size();
  if (n == 0) {
    if (::kemor::util::Flags().GetBoolConfigWithEnv("agent.get_problems.lint.status.enabled", "client", true)) {
      const std::string& s = response.LintStatus;
      const char* why = s == "timeout"                ? "Lint detection timed out.\n"
                        : s == "no_plugin"            ? "IDE may not have the required lint plugin installed.\n"
                        : s == "lsp_not_ready"        ? "Language server is not ready or still initializing.\n"
                        : s == "unsupported_language" ? "This language is not supported for lint detection.\n"
                                                      : nullptr;
      if (why != nullptr) return std::string("Problems:\nUnable to detect code problems.\n") + why;
    }
    return "Problems:\nNo errors found.\n";
  }
  std::string out = fmt::format("Found {} Problems:\n", n);
  const size_t shown = std::min(n, maxProblems);
  out.reserve(out.size() + shown * 160);
  for (size_t i = 0; i < shown; ++i) {
    const auto& p = response.Problems[i];
    fmt::format_to(std::back_inserter(out), "{} L{}-L{}\nseverity: {}\nmessage: {}\nsource code:\n```\n{}\n```\n",
                   p.filePath, p.range.start.line, p.range.end.line, p.severity, p.message, p.sourceCode);
  }
  if (n > maxProblems) fmt::format_to(std::back_inserter(out), "{} problems has omitted\n", n - maxProblems);
  return out;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGetProblemsTool(const GetProblemsConfig& config) {
  auto info = GetProblemsToolInfo(config.ExplanationDesc, "");
  kit::InvokeFunc<GetProblemsRequest, GetProblemsResponse> get =
      [config](const base::Context& ctx, std::shared_ptr<GetProblemsRequest> req) -> kit::Reply<GetProblemsResponse> {
    auto r = GetProblem(ctx, req->FilePaths, config.SessionId, config.RequestId, req->ToolCallId, config.Timeout);
    if (!r) return base::Fail(r.error());
    auto resp = std::make_shared<GetProblemsResponse>();
    resp->Problems = std::move(r->problems);
    resp->LintStatus = std::move(r->lintStatus);
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<GetProblemsResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) return base::Fail(base::Error("unexpected output type"));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = FormatProblems(**resp);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<GetProblemsRequest, GetProblemsResponse>(
      info, std::move(get), kit::WithInputParser(ParseGetProblemsInput), kit::WithOutputConverter(convert));
}

}  // namespace kemor::chat::agents::tool::ide
