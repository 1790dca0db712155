#pragma once
// Whether a tool call waits for the user's consent: a fixed order of rules over the tool's name, the
// request's mode and the user's settings, and for terminal commands the allow, deny and danger lists.
// A command line whose commands cannot all be listed (a parse failure, "$( )", backquotes, subshells)
// is never allowed by the allow list and counts as denied and dangerous.
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::definition {
struct ToolCall;
}
namespace kemor::chat::tools::commandparser {
class Parser;
}

namespace kemor::chat::agents::support {

using CommandParser = ::kemor::chat::tools::commandparser::Parser;

// The call may get "potential_risk" and "extra_parameters"{"exec_mode": "sandbox"} in its Extra.
bool NeedUserConfirm(const base::Context& ctx, ::kemor::agent_graph::definition::ToolCall& call);
bool IsCommandNeedConfirm(const base::Context& ctx, ::kemor::agent_graph::definition::ToolCall& call);
bool IsTaskNeedConfirm(const ::kemor::agent_graph::definition::ToolCall& call);
// Marks a call that needs consent: Extra "need_user_confirm" true, for "run_in_terminal" the dialog's
// "extra_parameters" {"run_mode", "sandbox_enable", "potential_risk" when the call has one}, and a fresh
// consent channel registered under the call's id.
void MarkNeedUserConfirm(const base::Context& ctx, ::kemor::agent_graph::definition::ToolCall& call);

// parser may be null (then the line is cut at pipes, "&&", ";", "&" and line ends).
bool IsCommandInWhiteList(const ::kemor::agent_graph::definition::ToolCall& call, const CommandParser* parser);
bool IsCommandInDenyList(const ::kemor::agent_graph::definition::ToolCall& call, const CommandParser* parser);
bool IsCommandInDangerList(const ::kemor::agent_graph::definition::ToolCall& call, const CommandParser* parser);

// The parsed command names followed by the declared ones, each once; empty without a parser.
base::Result<std::vector<std::string>> mergeCommandsFromParsedAndNames(const CommandParser* parser,
                                                                       const std::string& command,
                                                                       const std::vector<std::string>& names);
// The parser of the request's shell (its "shellType", else $SHELL), or null.
std::unique_ptr<CommandParser> getShellParser(const base::Context& ctx);
bool isAgentModeDangerCmdNeedConfirm(const base::Context& ctx);
std::string trimAndLower(std::string_view s);

}  // namespace kemor::chat::agents::support
