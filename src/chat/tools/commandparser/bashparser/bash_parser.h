#pragma once
// The Bash (and zsh) command-line splitter.

#include <string_view>
#include <vector>

#include "chat/tools/commandparser/parser.h"
#include "chat/tools/commandparser/walk.h"

namespace kemor::chat::tools::commandparser::bashparser {

class BashParser : public Parser {
 public:
  // "command string is empty"; a line that does not parse: "failed to parse Bash command: ...".
  base::Result<std::vector<ParsedCommand>> Parse(std::string_view line) const override;
};

base::Result<std::vector<CommandLine>> ExtractCommands(std::string_view source, bool verbose);
base::Result<std::vector<CommandLine>> IterateCursor(std::string_view source, bool verbose);
std::vector<std::string> GetSubCommandTexts(const CommandLine& command);

// Registers the splitter under "bash" and "zsh".
void Register();

}  // namespace kemor::chat::tools::commandparser::bashparser
