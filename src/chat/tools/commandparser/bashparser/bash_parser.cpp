#include "chat/tools/commandparser/bashparser/bash_parser.h"

extern "C" const TSLanguage* tree_sitter_bash(void);

namespace kemor::chat::tools::commandparser::bashparser {

namespace {

const WalkRules& bpRules() {
  static const WalkRules rules = [] {
    WalkRules r;
    r.language = tree_sitter_bash();
    r.stripDotSlash = true;
    r.dropNameArg = true;
    r.argumentKinds = {"word",       "raw_string",       "string",    "ansi_c_string",       "string_content",
                       "concatenation", "simple_expansion", "expansion", "command_substitution",
                       // numbers are arguments too ("xargs -n 1 rm", "timeout 5 rm x")
                       "number"};
    r.subCommandOptions = {"-c", "-exec", "--exec"};
    return r;
  }();
  return rules;
}

}  // namespace

base::Result<std::vector<CommandLine>> IterateCursor(std::string_view source, bool verbose) {
  return WalkCommands(bpRules(), source, verbose);
}

std::vector<std::string> GetSubCommandTexts(const CommandLine& command) { return SubCommandTexts(bpRules(), command); }

base::Result<std::vector<CommandLine>> ExtractCommands(std::string_view source, bool verbose) {
  return ExtractWithNesting(bpRules(), source, verbose, 0);
}

base::Result<std::vector<ParsedCommand>> BashParser::Parse(std::string_view line) const {
  if (line.empty()) return base::Fail(base::Errorf("command string is empty"));
  auto commands = ExtractCommands(line, false);
  if (!commands) return base::Fail(base::Errorf("failed to parse Bash command: {}", commands.error().String()));
  std::vector<ParsedCommand> out;
  for (auto& c : *commands) {
    if (!c.name.empty()) out.push_back({std::move(c.name), std::move(c.args)});
  }
  return out;
}

void Register() {
  for (const char* shell : {"bash", "zsh"}) RegisterParser(shell, [] { return std::make_unique<BashParser>(); });
}

}  // namespace kemor::chat::tools::commandparser::bashparser
