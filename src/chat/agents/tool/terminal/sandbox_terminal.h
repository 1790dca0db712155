#pragma once
// The sandbox terminal tools of remote-agent mode: run_in_terminal and get_terminal_output under the
// editor tools' names, descriptions and parameters, running commands in the sandbox's terminals through
// the terminal engine. Foreground commands share one sandbox terminal (terminal-<n>) and run one at a
// time; a command still running when its wait ends moves later ones to the next terminal.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/ide/terminal.h"
#include "chat/agents/tool/terminal/engine/terminal_engine.h"

namespace kemor::chat::agents::tool::terminal {

namespace kit = ::kemor::agent_graph::tool;

using RunInTerminalConfig = ide::RunInTerminalConfig;
using GetTerminalOutputConfig = ide::GetTerminalOutputConfig;

// The tools over the engine of the configured sandbox endpoint (config::GetSandboxToolAddr).
base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalTool(const RunInTerminalConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputTool(const GetTerminalOutputConfig& config);
// The same over a given engine.
base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalToolWithEngine(const RunInTerminalConfig& config,
                                                                                 std::shared_ptr<engine::TerminalEngine> e);
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputToolWithEngine(const GetTerminalOutputConfig& config,
                                                                                     std::shared_ptr<engine::TerminalEngine> e);

// The number of the sandbox terminal that foreground commands use now.
int64_t GetFrontTerminalIndex();

// Output shortening: more than maxLine lines keep the first headLines, the omission line and the last
// tailLines; then, when all three lengths are positive, head + tail <= max and the text is longer than
// max bytes, its first head bytes, the omission line between line feeds and its last tail bytes, cut on
// UTF-8 character boundaries.
struct ShorteningLimits {
  int64_t MaxLine = 210;
  int64_t HeadLines = 50;
  int64_t TailLines = 150;
  size_t MaxContentLength = 0;
  size_t HeadContentLength = 0;
  size_t TailContentLength = 0;
};
inline constexpr ShorteningLimits kRunInTerminalLimits{210, 50, 150, 60000, 20000, 40000};
inline constexpr ShorteningLimits kGetTerminalOutputLimits{210, 50, 150, 0, 0, 0};
std::string ShortenTerminalOutput(std::string_view content, const ShorteningLimits& limits);

}  // namespace kemor::chat::agents::tool::terminal
