#include "chat/tools/commandparser/powershellparser/powershell_parser.h"

extern "C" const TSLanguage* tree_sitter_powershell(void);

namespace kemor::chat::tools::commandparser::powershellparser {

namespace {

const WalkRules& ppRules() {
  static const WalkRules rules = [] {
    WalkRules r;
    r.language = tree_sitter_powershell();
    r.elements = true;
    r.printTree = true;
    r.argumentKinds = {"command_parameter", "member_name", "generic_token", "unary_expression"};
    r.subCommandOptions = {"-c", "/c", "-exec", "-command"};
    return r;
  }();
  return rules;
}

}  // namespace

base::Result<std::vector<CommandLine>> IterateCursor(std::string_view source, bool verbose) {
  return WalkCommands(ppRules(), source, verbose);
}

std::vector<std::string> GetSubCommandTexts(const CommandLine& command) { return SubCommandTexts(ppRules(), command); }

base::Result<std::vector<CommandLine>> ExtractCommands(std::string_view source, bool verbose) {
  return ExtractWithNesting(ppRules(), source, verbose, 0);
}

base::Result<std::vector<ParsedCommand>> PowerShellParser::Parse(std::string_view line) const {
  if (line.empty()) return base::Fail(base::Errorf("command string is empty"));
  auto commands = ExtractCommands(line, false);
  if (!commands) return base::Fail(base::Errorf("failed to parse PowerShell command: {}", commands.error().String()));
  std::vector<ParsedCommand> out;
  for (auto& c : *commands) {
    if (!c.name.empty()) out.push_back({std::move(c.name), std::move(c.args)});
  }
  return out;
}

void Register() {
  for (const char* shell : {"powershell", "pwsh"}) RegisterParser(shell, [] { return std::make_unique<PowerShellParser>(); });
}

}  // namespace kemor::chat::tools::commandparser::powershellparser
