#pragma once
// The sandbox terminal tools of remote agent mode (run_in_terminal, get_terminal_output over the remote task
// sandbox), configured as the editor's. Least form until the tools land: the constructors give no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/ide/terminal.h"

namespace kemor::chat::agents::tool::terminal {

namespace kit = ::kemor::agent_graph::tool;

using RunInTerminalConfig = ide::RunInTerminalConfig;
using GetTerminalOutputConfig = ide::GetTerminalOutputConfig;

base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalTool(const RunInTerminalConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputTool(const GetTerminalOutputConfig& config);

}  // namespace kemor::chat::agents::tool::terminal
