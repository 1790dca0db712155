#include "console/tavish/callbacks.h"

#include <fmt/format.h>

#include "base/process.h"
#include "console/output/output.h"
#include "console/tavish/messages.h"
#include "console/util/util.h"
#include "util/file_io.h"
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

namespace {

// "read_file" {"file_path"}: the file's text from the disk as {"content"}.
ToolInvokeResponse ReadFileTool(const std::string& toolCallId, const Json& parameters) {
  ToolInvokeResponse r;
  r.toolCallId = toolCallId;
  r.name = "read_file";
  const Json* path = nullptr;
  if (parameters.is_object()) {
    if (auto it = parameters.find("file_path"); it != parameters.end() && it->is_string()) path = &*it;
  }
  if (!path || path->get_ref<const std::string&>().empty()) {
    r.errorMessage = "Missing file_path";
    return r;
  }
  auto read = ::kemor::util::GetUtf8FileContent(path->get<std::string>());
  if (read.err) {
    r.errorMessage = fmt::format("Read file error: {}", read.err->String());
    return r;
  }
  r.success = true;
  r.result = Json::object();
  r.result["content"] = std::move(read.data);
  return r;
}

}  // namespace

std::optional<ToolInvokeResponse> DefaultCallbackHandler::OnToolInvoke(const std::string&, const std::string&,
                                                                       const std::string& toolCallId, const std::string& name,
                                                                       const Json& parameters, bool) {
  if (name == "read_file") return ReadFileTool(toolCallId, parameters);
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
