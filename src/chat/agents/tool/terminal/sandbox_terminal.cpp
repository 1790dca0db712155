#include "chat/agents/tool/terminal/sandbox_terminal.h"

namespace kemor::chat::agents::tool::terminal {

// run_in_terminal.
base::Result<std::shared_ptr<kit::InvokableTool>> NewRunInTerminalTool(const RunInTerminalConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

// get_terminal_output.
base::Result<std::shared_ptr<kit::InvokableTool>> NewGetTerminalOutputTool(const GetTerminalOutputConfig&) { return std::shared_ptr<kit::InvokableTool>(); }

}  // namespace kemor::chat::agents::tool::terminal
