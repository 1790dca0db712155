#include "chat/agents/tool/ide/run_preview.h"

#include <fmt/format.h>

#include "chat/agents/tool/file/tool_errors.h"
#include "chat/agents/tool/ide/problems.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::ide {

KEMOR_RECORD_JSON(RunPreviewRequest)
KEMOR_RECORD_JSON(RunPreviewResponse)

base::Status CheckPreviewUrl(const std::string& url) {
  if (url.empty()) return base::Fail(file::ToolError(file::ToolInvalidArguments, "url cannot be empty"));
  std::string_view rest = url;
  if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
    return base::Fail(file::ToolError(file::ToolInvalidArguments, "URL must use http or https protocol"));
  }
  if (rest.starts_with("http://")) rest.remove_prefix(7);
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  rest = rest.substr(0, rest.find('/'));
  rest = rest.substr(0, rest.find(':'));
  if (rest != "localhost" && rest != "127.0.0.1") {
    return base::Fail(file::ToolError(file::ToolInvalidArguments, "only localhost and 127.0.0.1 are allowed"));
  }
  return base::Ok();
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunPreviewTool(const std::optional<RunPreviewConfig>& config) {
  const std::string explanation = config && !config->ExplanationDesc.empty() ? config->ExplanationDesc : kDefaultExplanationDesc;
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "run_preview";
  info->Description =
      "Set up a preview browser for a web server, so that the user can use the server normally and hand elements of "
      "its page to the agent. The tool does not open the preview by itself: the user must click the button that the "
      "tool provides.\nIMPORTANT: always invoke this tool after running a local web server for the user with "
      "run_in_terminal. Never invoke it for applications that are not web servers.";
  info->ReadOnly = true;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  auto& p = info->Parameters->Properties;
  p["url"] = {.Type = "string",
              .Description = "The URL of the target web server, with scheme (http:// or https://), host (localhost or "
                             "127.0.0.1) and port (such as :8080), but no path."};
  p["name"] = {.Type = "string",
               .Description = "A short name 3-5 word name for the target web server. Should be title-cased e.g. "
                              "'Personal Website'."};
  p["explanation"] = {.Type = "string", .Description = explanation};
  info->Parameters->Required = {"url"};

  kit::InvokeFunc<RunPreviewRequest, RunPreviewResponse> run =
      [](const base::Context&, std::shared_ptr<RunPreviewRequest> req) -> kit::Reply<RunPreviewResponse> {
    if (auto st = CheckPreviewUrl(req ? req->Url : ""); !st) return base::Fail(st.error());
    auto resp = std::make_shared<RunPreviewResponse>();
    resp->Url = req->Url;
    resp->Name = req->Name;
    resp->ProxyUrl = req->Url;
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<RunPreviewResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *RunPreviewResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = fmt::format(
        "The preview browser for the web server at {} is now ready, and you can inform User that they may begin "
        "viewing by clicking the button provided by the tool panel. Do not generate buttons or access links in the "
        "response.",
        (*resp)->Url);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<RunPreviewRequest, RunPreviewResponse>(info, std::move(run), kit::WithOutputConverter(convert));
}

}  // namespace kemor::chat::agents::tool::ide
