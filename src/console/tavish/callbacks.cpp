#include "console/tavish/callbacks.h"

#include <fmt/format.h>

#include "base/process.h"
#include "console/output/output.h"
#include "console/tavish/messages.h"
#include "console/util/util.h"
#include "util/record_io.h"

namespace kemor::console::tavish {

KEMOR_RECORD_JSON(ToolInvokeResponse)

base::Status DefaultCallbackHandler::OnAfterProjectLoad(const std::string&, const std::string&) { return base::Ok(); }
base::Status DefaultCallbackHandler::OnBeforeProjectLoad(const std::string&, const std::string&) { return base::Ok(); }

void DefaultCallbackHandler::OnChatFinish(const std::string& requestId, int64_t statusCode, const std::string& reason) {
  if (statusCode != 200) {
    output::QuorvelOutput().AddChat(requestId, fmt::format("chat finish error, statusCode: {}, reason: {}", statusCode, reason));
  }
  output::QuorvelOutput().RenderResult(requestId);
}

void DefaultCallbackHandler::OnChatResponse(const std::string& requestId, const std::string& text) {
  output::QuorvelOutput().AddChat(requestId, text);
}

bool DefaultCallbackHandler::OnToolCall(const std::string&, const std::string&, const std::string&, const std::string&,
                                        const std::string&, const Json&, const Json&, int64_t, const std::string&,
                                        const std::string&, const Json&) {
  return true;
}

std::optional<ToolInvokeResponse> DefaultCallbackHandler::OnToolInvoke(const std::string&, const std::string&,
                                                                       const std::string& toolCallId, const std::string& name,
                                                                       const Json& parameters, bool) {
  if (name != "run_in_terminal") {
    output::Print(output::LevelWarning, "tool", fmt::format("{} not implement", name));
    return std::nullopt;
  }
  auto [command, cwd] = parameters.get<RunInTerminalParams>();
  ToolInvokeResponse r;
  r.toolCallId = toolCallId;
  r.name = name;
  if (command.empty()) {
    r.errorMessage = "Missing command";
    return r;
  }
  base::ProcessOptions opts;
  opts.argv = {"sh", "-c", command};
  opts.dir = cwd;
  opts.merge_stderr = true;
  auto res = base::RunProcess(base::Background(), opts);
  std::string out = res ? res->out : "";
  base::Status st = res ? res->Check() : base::Status(base::Fail(res.error()));
  if (st) {
    r.success = true;
    r.result = TerminalResult{util::NewUUID(), out};
  } else {
    r.errorMessage = fmt::format("Command execution error: {}, output: {}", st.error().String(), out);
  }
  return r;
}

}  // namespace kemor::console::tavish
