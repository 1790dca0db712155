#pragma once
// The PowerShell (and pwsh) command-line splitter.

#include <string>
#include <string_view>
#include <vector>

#include "chat/tools/commandparser/parser.h"
#include "chat/tools/commandparser/walk.h"

namespace kemor::chat::tools::commandparser::powershellparser {

class PowerShellParser : public Parser {
 public:
  // "command string is empty"; a line that does not parse: "failed to parse PowerShell command: ...".
  base::Result<std::vector<ParsedCommand>> Parse(std::string_view line) const override;
};

base::Result<std::vector<CommandLine>> ExtractCommands(std::string_view source, bool verbose);
base::Result<std::vector<CommandLine>> IterateCursor(std::string_view source, bool verbose);
std::vector<std::string> GetSubCommandTexts(const CommandLine& command);

// Registers the splitter under "powershell" and "pwsh".
void Register();

}  // namespace kemor::chat::tools::commandparser::powershellparser
