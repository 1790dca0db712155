#pragma once
// The syntax-tree walk both splitters share: every command name opens a command whose text is the whole
// command and whose arguments are the argument nodes met after it; nested command texts (after "-c"-like
// options and behind wrappers) are split again, to a bounded depth.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

extern "C" {
typedef struct TSLanguage TSLanguage;
}

namespace kemor::chat::tools::commandparser {

struct CommandLine {
  std::string name;
  std::string text;
  std::string elements;  // PowerShell: the text of the command's element list
  std::vector<std::string> args;
};

struct WalkRules {
  const TSLanguage* language = nullptr;
  bool stripDotSlash = false;     // "./x" names the command "x"
  bool dropNameArg = false;       // a first argument equal to the name is dropped
  bool elements = false;          // "command_elements" sets the elements text
  bool printTree = false;         // the verbose switch also prints the whole tree first
  std::vector<std::string_view> argumentKinds;
  std::vector<std::string_view> subCommandOptions;  // compared with the argument in lower case
};

// One walk over one parsed text.
base::Result<std::vector<CommandLine>> WalkCommands(const WalkRules& rules, std::string_view source, bool verbose);
// The walk, then the nested texts of each command walked in turn (depth: nesting of source).
base::Result<std::vector<CommandLine>> ExtractWithNesting(const WalkRules& rules, std::string_view source, bool verbose,
                                                          int depth);
std::vector<std::string> SubCommandTexts(const WalkRules& rules, const CommandLine& command);

}  // namespace kemor::chat::tools::commandparser
