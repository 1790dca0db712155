#include "chat/agents/tool/ide/terminal.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "agent-graph/definition/message.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/chains/common/helpers.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/telemetry/reporter.h"
#include "ide/common/invoke_tool.h"
#include "util/flags.h"
#include "util/offload.h"
#include "util/record_io.h"
#include "util/sysinfo.h"

namespace kemor::chat::agents::tool::ide {

KEMOR_RECORD_JSON(RunInTerminalRequest)
KEMOR_RECORD_JSON(RunInTerminalResponse)
KEMOR_RECORD_JSON(GetTerminalOutputRequest)
KEMOR_RECORD_JSON(GetTerminalOutputResponse)

namespace {

namespace ide_common = ::kemor::ide::common;
using agent_graph::definition::Schema;

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The largest cut at or below `at` that does not split a UTF-8 sequence.
size_t BoundaryAtOrBefore(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && IsUtf8Continuation(s[at])) --at;
  return at;
}

// The smallest cut at or above `at` that does not split a UTF-8 sequence.
size_t BoundaryAtOrAfter(std::string_view s, size_t at) {
  while (at < s.size() && IsUtf8Continuation(s[at])) ++at;
  return at;
}

// Decodes the editor's result object into a record.
template <class T>
base::Status DecodeResult(const definition::JsonMap& result, T& out) {
  try {
    definition::Json j = result;
    from_json(j, out);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("unmarshal JSON result error:{}", e.what()));
  }
  return base::Ok();
}

// An editor answer that failed and carries no result.
std::optional<base::Error> FailedAnswer(const ide_common::ToolInvokeResponse& resp) {
  if (!resp.success && resp.result.empty()) return file::ToolError(file::ToolInternalError, resp.errorMessage);
  return std::nullopt;
}

std::string Fenced(std::string_view text) { return fmt::format("```\n{}\n```\n", text); }

std::string AdditionalInformation(const std::string& info) {
  return info.empty() ? "" : "\nAdditional information:\n" + info + "\n\n";
}

constexpr const char* kSandboxingParagraph =
    "\n\nSANDBOXING: This command ran in sandbox with the following restrictions:\n"
    "- Writes are only allowed inside the workspace directory.\n"
    "If the output shows \"permission denied\" for writing outside the workspace, call the command again with "
    "required_permissions='all'; the user decides whether it may run outside the sandbox.\n"
    "If the error is about unrelated files or the command itself, do not request any permission: the command may be "
    "wrong.\n";

std::string RunInTerminalDescription(const RunInTerminalConfig& c) {
  const bool cdLimited = ::kemor::util::Flags().GetBoolConfigWithEnv("agent.terminal.cwd.cd.limited", "client", true);
  std::string d =
      "Run a command in the terminal on behalf of the user. Use it for terminal operations such as git, npm and docker. "
      "Do NOT use it to read, write, edit, search or find files: use the dedicated tools for those.\n"
      "1. Only generate commands that can run on the user's operating system.\n";
  d += cdLimited ? "2. With shell reuse the working directory is inherited from the previous step, otherwise it is the "
                   "current workspace. Keep the working directory by using absolute paths; avoid cd, and use cd only "
                   "when the user asks for it.\n"
                 : "2. With shell reuse the working directory is inherited from the previous step, otherwise it is the "
                   "current workspace. Change to the right directory first (prefer absolute paths), do the set-up, then "
                   "run the command.\n";
  d += "3. Run long-running or endless commands in the background by setting is_background to true; the returned "
       "terminal id serves get_terminal_output.\n"
       "4. Assume no user is there to interact: pass non-interactive flags.\n"
       "5. Do not delete directories or files by commands, and do not use find, grep, cat, head, tail, sed, awk or "
       "echo for file operations unless the user asks for it.\n"
       "6. Never run commands harmful to the operating system (rm, sudo, downloads with wget or curl).\n"
       "7. Do not put newline characters in the command.\n"
       "8. Do not generate commands that exceed 500 characters in length. Write a longer command to a file first.\n"
       "9. Judge carefully whether a command is risky, deletions above all.\n"
       "10. Never change the git configuration.\n"
       "11. Never run destructive git commands unless the user asks for them.\n"
       "12. Never skip hooks unless the user asks for it.\n"
       "13. Never force push to main or master.\n"
       "14. Only commit when the user asks for it.\n";
  if (::kemor::util::IsWindowsPowerShellV1(c.OsInfo, c.ShellType)) {
    d += "15. When executing commands in PowerShell, Never use token '&&' as a statement separator, use semicolons ; "
         "instead.\n";
  }
  if (c.SandboxEnabled) {
    d += "\nSandbox: commands run in a sandbox that limits writes to the workspace directory. When a command fails "
         "because of the sandbox, its output includes SANDBOXING information. Request required_permissions='all' "
         "only when the failure was caused by the sandbox, never for syntax errors, missing dependencies or "
         "application errors.\n";
  }
  return d;
}

std::shared_ptr<kit::ToolInfo> RunInTerminalInfo(const RunInTerminalConfig& c) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "run_in_terminal";
  info->Description = RunInTerminalDescription(c);
  info->ReadOnly = false;
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  auto& p = info->Parameters->Properties;
  p["command"] = {.Type = "string", .Description = "REQUIRED. The command to run in the terminal."};
  p["is_background"] = {
      .Type = "boolean",
      .Description = "Whether the command starts a background process. A background process returns at once without "
                     "output; a foreground call blocks until the command ends. A foreground command that exceeds its "
                     "timeout is moved to the background and returns a terminal id to use with get_terminal_output. "
                     "Examples of background processes: watch builds, servers."};
  p["timeout"] = {.Type = "integer",
                  .Description = "Optional. timeout in milliseconds for the command to complete (default 180000, max "
                                 "1800000). A foreground command that does not finish in time is converted to a "
                                 "background process."};
  Schema names{.Type = "array", .Description = "Optional. Parsed command names from the command (e.g., [\"cd\",\"ls\"])."};
  names.Items = std::make_shared<Schema>(Schema{.Type = "string"});
  p["command_names"] = names;
  p["has_risk"] = {.Type = "boolean", .Description = "Whether the command is potentially risky."};
  p["explanation"] = {.Type = "string",
                      .Description = c.ExplanationDesc.empty() ? kDefaultExplanationDesc : c.ExplanationDesc};
  if (c.SandboxEnabled) {
    p["required_permissions"] = {
        .Type = "string",
        .Description = "Set to 'all' to request running outside the sandbox. Only after a failure caused by the "
                       "sandbox; the user may still choose the sandbox."};
  }
  info->Parameters->Required = {"command", "is_background"};
  return info;
}

class RunInTerminalTool : public kit::InvokableTool {
 public:
  explicit RunInTerminalTool(RunInTerminalConfig c) : config_(std::move(c)), info_(RunInTerminalInfo(config_)) {}

  base::Result<std::shared_ptr<kit::ToolInfo>> Info(const base::Context&) const override { return info_; }

  kit::InvokeResult Invoke(const base::Context& ctx, const std::shared_ptr<kit::ToolInput>& input,
                           const std::vector<kit::Option>&) const override {
    auto log = ::kemor::common::logging::FromContext(ctx);
    RunInTerminalRequest req;
    try {
      auto j = definition::Json::parse(input ? input->Arguments : "");
      from_json(j, req);
    } catch (const std::exception& e) {
      log.Errorf("parse run_in_terminal arguments: {}", e.what());
      return {nullptr, base::Errorf("parse arguments error:{}", e.what())};
    }
    if (auto id = input ? chains::common::GetString(input->Extra, "tool_call_id") : ""; !id.empty()) req.ToolCallId = id;
    if (auto mode = input ? chains::common::GetString(input->Extra, "exec_mode") : ""; !mode.empty()) req.ExecMode = mode;

    auto [resp, err] = Run(ctx, req);
    if (!resp) return {nullptr, err};
    auto out = std::make_shared<kit::ToolOutput>();
    out->Content = Format(*resp);
    out->RawData = resp;
    return {out, err};
  }

 private:
  std::pair<std::shared_ptr<RunInTerminalResponse>, std::optional<base::Error>> Run(const base::Context& ctx,
                                                                                    const RunInTerminalRequest& req) const {
    auto log = ::kemor::common::logging::FromContext(ctx);
    if (req.Command.empty()) {
      return {nullptr, agent_graph::definition::NewToolError(agent_graph::definition::kToolErrInvalidParameter,
                                                             "command is required")};
    }
    if (::kemor::util::IsWindowsPowerShell(config_.OsInfo, config_.ShellType)) {
      std::string lower = req.Command;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower.find("cmd") != std::string::npos) {
        if (lower.find("rmdir") != std::string::npos || lower.find("rd") != std::string::npos) {
          log.Warnf("refused cmd folder removal in PowerShell: {}", req.Command);
          return {nullptr, file::ToolError(file::ToolCallCancel,
                                        "The Terminal Shell Type is PowerShell. Please use PowerShell's Remove-Item "
                                        "cmdlet instead of CMD's rmdir command to delete directories")};
        }
        static const re2::RE2 kCmdCall(R"((?i)(^|\s|[;|&])cmd(\.exe)?(\s+/[a-z]+)*\s+/(c|k)(\s|$))");
        if (::kemor::util::Flags().GetBoolConfigWithEnv("agent.terminal.cmd.in.powershell.limited", "client", true) &&
            re2::RE2::PartialMatch(req.Command, kCmdCall)) {
          return {nullptr, file::ToolError(file::ToolCallCancel,
                                        "The Terminal Shell Type is PowerShell. Please use PowerShell commands "
                                        "instead of CMD commands")};
        }
      }
    }
    int64_t timeoutMs = req.Timeout;
    if (timeoutMs <= 0) timeoutMs = 180000;
    if (timeoutMs > 1680000) timeoutMs = 1680000;

    std::string runMode;
    if (auto store = ::kemor::config::UserConfig()) runMode = store->GetConfig().TerminalRunMode;

    ide_common::ToolInvokeRequest call;
    call.sessionId = config_.SubSessionId.empty() ? config_.SessionId : config_.SubSessionId;
    call.requestId = config_.SubRequestId.empty() ? config_.RequestId : config_.SubRequestId;
    call.toolCallId = req.ToolCallId;
    call.name = "run_in_terminal";
    call.async = true;
    call.parameters["command"] = req.Command;
    call.parameters["isBackground"] = req.IsBackground;
    call.parameters["cwd"] = config_.WorkspacePath;
    call.parameters["is_background"] = req.IsBackground;
    call.parameters["has_risk"] = req.HasRisk;
    call.parameters["command_names"] = req.CommandNames;
    call.parameters["run_mode"] = runMode;
    call.parameters["exec_mode"] = req.ExecMode;
    call.parameters["timeout"] = timeoutMs;
    log.Debugf("run_in_terminal request: toolCallId={}, command={}", call.toolCallId, req.Command);

    auto answer = ide_common::InvokeTool(ctx, call, config_.Timeout);
    if (!answer) {
      log.Errorf("run_in_terminal failed: {}", answer.error().String());
      return {nullptr, answer.error()};
    }
    if (auto failed = FailedAnswer(*answer)) return {nullptr, *failed};
    auto resp = std::make_shared<RunInTerminalResponse>();
    if (auto st = DecodeResult(answer->result, *resp); !st) return {nullptr, st.error()};
    resp->Command = req.Command;
    if (resp->ExecMode.empty()) resp->ExecMode = req.ExecMode;
    if (!resp->IsBackground) resp->IsBackground = req.IsBackground;
    if (resp->ExitCode == 130) return {resp, file::ToolError(file::ToolCallCancel, "command is interrupted")};
    return {resp, std::nullopt};
  }

  std::string Format(const RunInTerminalResponse& r) const {
    TruncatedOutput cut = TruncateTerminalOutput(r.Content);
    std::string out;
    if (r.IsBackground && !r.TerminalId.empty()) {
      out = fmt::format(
          "Command is running, terminal_id is {}, you can check status and output of this terminal by "
          "get_terminal_output if necessary. \nPartial output:\n",
          r.TerminalId);
      out += Fenced(cut.text);
      out += AdditionalInformation(r.AdditionalInformation);
    } else {
      std::string notice;
      if (!r.IsBackground && cut.changed &&
          ::kemor::util::Flags().GetBoolConfigWithEnv("agent.tool.call.offload.enable", "client", true)) {
        notice = ::kemor::util::TryOffloadTerminalOutput(r.Content, kTerminalMaxLines,
                                                         static_cast<int>(kTerminalMaxContentLength),
                                                         config_.WorkspacePath, config_.SessionId);
      }
      out = r.ExitCode == 130 ? "Command canceled. \n" : r.ExitCode < 0 ? "Command execution failed. \n" : "Command completed. \n";
      if (r.ExitCode > 0) out += fmt::format("ExitCode: {} \n", r.ExitCode);
      if (!notice.empty()) {
        out += notice;
        core::telemetry::EventData data{
            {"tool_name", "run_in_terminal"},
            {"session_id", config_.SessionId},
            {"request_id", config_.RequestId},
            {"content_length", std::to_string(r.Content.size())},
            {"line_count", std::to_string(std::count(r.Content.begin(), r.Content.end(), '\n') + 1)},
            {"exit_code", std::to_string(r.ExitCode)}};
        core::telemetry::Report("agent-tool-call-offload", config_.RequestId, std::move(data));
      }
      out += "Command output:\n";
      out += Fenced(cut.text);
      out += AdditionalInformation(r.AdditionalInformation);
      out += r.Cwd.empty() ? "Shell reuse available. \n" : fmt::format("Shell reuse available. Working directory: {} \n", r.Cwd);
    }
    if (r.ExecMode == "sandbox" && r.ExitCode > 0 && r.ExitCode != 130) out += kSandboxingParagraph;
    return out;
  }

  RunInTerminalConfig config_;
  std::shared_ptr<kit::ToolInfo> info_;
};

}  // namespace

TruncatedOutput TruncateTerminalOutput(std::string_view content) {
  TruncatedOutput out;
  auto lines = ide_common::TruncateTerminalLines(content, kTerminalMaxLines, kTerminalHeadLines, kTerminalTailLines,
                                                 kTerminalOmissionMarker);
  out.text = lines ? std::move(*lines) : std::string(content);
  if (out.text.size() > kTerminalMaxContentLength) {
    const std::string_view s = out.text;
    const size_t head = BoundaryAtOrBefore(s, kTerminalHeadContentLength);
    const size_t tail = BoundaryAtOrAfter(s, s.size() - kTerminalTailContentLength);
    std::string cut;
    cut.reserve(head + tail + kTerminalOmissionMarker.size() + 2);
    cut.append(s.substr(0, head)).append("\n").append(kTerminalOmissionMarker).append("\n").append(s.substr(tail));
    out.text = std::move(cut);
  }
  out.changed = out.text != content;
  return out;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalTool(const RunInTerminalConfig& config) {
  return std::make_shared<RunInTerminalTool>(config);
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputTool(const GetTerminalOutputConfig& config) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "get_terminal_output";
  info->Description =
      "Get the output of a command started earlier with run_in_terminal. The tool waits for the command to complete "
      "according to wait_seconds.";
  info->ReadOnly = true;
  info->Parameters = std::make_shared<Schema>();
  info->Parameters->Type = "object";
  auto& p = info->Parameters->Properties;
  p["terminal_id"] = {.Type = "string", .Description = "The ID of the terminal command output to check."};
  p["wait_seconds"] = {.Type = "integer",
                       .Description = "Seconds to wait for the command to complete: 2s for quick commands (ls, cat), "
                                      "15s for compilation and tests, 30s for application start-up. Default is 2s."};
  p["explanation"] = {.Type = "string",
                      .Description = config.ExplanationDesc.empty() ? kDefaultExplanationDesc : config.ExplanationDesc};
  info->Parameters->Required = {"terminal_id"};

  kit::InputParser parse = [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = std::make_shared<GetTerminalOutputRequest>();
    try {
      auto j = definition::Json::parse(input ? input->Arguments : "");
      from_json(j, *req);
    } catch (const std::exception& e) {
      return base::Fail(base::Errorf("parse arguments error:{}", e.what()));
    }
    if (auto id = input ? chains::common::GetString(input->Extra, "tool_call_id") : ""; !id.empty()) req->ToolCallId = id;
    return std::any(req);
  };
  kit::InvokeFunc<GetTerminalOutputRequest, GetTerminalOutputResponse> get =
      [config](const base::Context& ctx,
               std::shared_ptr<GetTerminalOutputRequest> req) -> kit::Reply<GetTerminalOutputResponse> {
    int64_t wait = req->WaitSeconds <= 0 ? 2 : std::min<int64_t>(req->WaitSeconds, 30);
    if (!base::SleepFor(ctx, std::chrono::seconds(wait))) return base::Fail(file::ToolError(file::ToolCallCancel, "user cancelled"));
    ide_common::ToolInvokeRequest call;
    call.sessionId = config.SessionId;
    call.requestId = config.RequestId;
    call.toolCallId = req->ToolCallId;
    call.name = "get_terminal_output";
    call.parameters["terminalId"] = req->TerminalId;
    call.parameters["terminal_id"] = req->TerminalId;
    auto answer = ide_common::InvokeTool(ctx, call, config.Timeout);
    if (!answer) return base::Fail(answer.error());
    if (auto failed = FailedAnswer(*answer)) return base::Fail(*failed);
    auto resp = std::make_shared<GetTerminalOutputResponse>();
    if (auto st = DecodeResult(answer->result, *resp); !st) return base::Fail(st.error());
    if (req->WaitSeconds > 30) {
      resp->Content = fmt::format("Note: wait_seconds was {} which exceeds maximum (30s), used maximum instead.\n\n",
                                  req->WaitSeconds) +
                      resp->Content;
    }
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<GetTerminalOutputResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) return base::Fail(base::Error("unexpected output type"));
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = "Terminal output:\n" + Fenced(TruncateTerminalOutput((*resp)->Content).text);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<GetTerminalOutputRequest, GetTerminalOutputResponse>(
      info, std::move(get), kit::WithInputParser(parse), kit::WithOutputConverter(convert));
}

}  // namespace kemor::chat::agents::tool::ide
