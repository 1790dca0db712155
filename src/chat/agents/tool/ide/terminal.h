#pragma once
// run_in_terminal and get_terminal_output: commands run in the editor's terminal. run_in_terminal is an
// asynchronous editor call (acknowledged at once, the result delivered later); get_terminal_output waits a
// few seconds and then reads the current output of a terminal left running in the background.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "util/record.h"

namespace kemor::chat::agents::tool::ide {

namespace kit = ::kemor::agent_graph::tool;

inline constexpr int kTerminalMaxLines = 210;
inline constexpr int kTerminalHeadLines = 50;
inline constexpr int kTerminalTailLines = 150;
inline constexpr size_t kTerminalMaxContentLength = 20000;
inline constexpr size_t kTerminalHeadContentLength = 5000;
inline constexpr size_t kTerminalTailContentLength = 15000;
inline constexpr std::string_view kTerminalOmissionMarker = "// This is the omitted part";

// The output as the model may see it: at most 210 lines (first 50, the marker, last 150), then at most
// 20000 bytes (first 5000, the marker between line feeds, last 15000), cut on UTF-8 character boundaries.
// `changed` tells whether anything was cut.
struct TruncatedOutput {
  std::string text;
  bool changed = false;
};
TruncatedOutput TruncateTerminalOutput(std::string_view content);

struct RunInTerminalConfig {
  std::string WorkspacePath;
  std::string SessionId;
  std::string SubSessionId;
  std::string SubRequestId;
  std::string RequestId;
  int64_t Timeout = 0;  // seconds to wait for the result; below 1 without limit
  std::string ExplanationDesc;
  std::string OsInfo;
  std::string ShellType;
  bool SandboxEnabled = false;
};

struct RunInTerminalRequest {
  std::string Command;
  bool IsBackground = false;
  int64_t Timeout = 0;  // ms
  bool HasRisk = false;
  std::string ToolCallId;
  std::vector<std::string> CommandNames;
  std::string RequiredPermissions;
  std::string ExecMode;
  KEMOR_FIELDS(io("command", s.Command); io("is_background", s.IsBackground); io.opt("timeout", s.Timeout);
               io("has_risk", s.HasRisk); io("tool_call_id", s.ToolCallId); io("command_names", s.CommandNames);
               io("required_permissions", s.RequiredPermissions); io("exec_mode", s.ExecMode);)
};
KEMOR_RECORD(RunInTerminalRequest);

struct RunInTerminalResponse {
  std::string Command;
  bool IsBackground = false;
  std::string TerminalId;
  std::string Content;
  int64_t ExitCode = 0;
  std::string Cwd;
  std::string AdditionalInformation;
  std::string ExecMode;
  KEMOR_FIELDS(io("command", s.Command); io("isBackground", s.IsBackground); io("terminalId", s.TerminalId);
               io("content", s.Content); io("exitCode", s.ExitCode); io("cwd", s.Cwd);
               io("additionalInformation", s.AdditionalInformation); io("exec_mode", s.ExecMode);)
};
KEMOR_RECORD(RunInTerminalResponse);

struct GetTerminalOutputConfig {
  std::string SessionId;
  std::string RequestId;
  int64_t Timeout = 0;
  std::string ExplanationDesc;
};

struct GetTerminalOutputRequest {
  std::string TerminalId;
  int64_t WaitSeconds = 0;
  std::string ToolCallId;
  KEMOR_FIELDS(io("terminal_id", s.TerminalId); io("wait_seconds", s.WaitSeconds); io("tool_call_id", s.ToolCallId);)
};
KEMOR_RECORD(GetTerminalOutputRequest);

struct GetTerminalOutputResponse {
  std::string TerminalId;
  std::string Content;
  KEMOR_FIELDS(io("terminalId", s.TerminalId); io("content", s.Content);)
};
KEMOR_RECORD(GetTerminalOutputResponse);

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalTool(const RunInTerminalConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputTool(const GetTerminalOutputConfig& config);

}  // namespace kemor::chat::agents::tool::ide
