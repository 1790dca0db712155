#pragma once
// Shell command-line splitters: a line of a shell becomes the list of commands it runs (with the
// commands nested behind "-c"-like options and wrappers such as sudo or xargs), which the command allow
// and deny lists are matched against. One splitter per shell, found by the shell's name.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::chat::tools::commandparser {

struct ParsedCommand {
  std::string Command;
  std::vector<std::string> Args;
  bool operator==(const ParsedCommand&) const = default;
};

class Parser {
 public:
  virtual ~Parser() = default;
  virtual base::Result<std::vector<ParsedCommand>> Parse(std::string_view line) const = 0;
};
using ParserFactory = std::function<std::unique_ptr<Parser>()>;

// Registers the splitter of a shell name (start-up only).
void RegisterParser(const std::string& shell, ParserFactory factory);
// The splitter of a shell: the base name of its path, a trailing ".exe" removed, in lower case; null for
// a shell without one.
std::unique_ptr<Parser> GetParser(std::string_view shell);

// Nested command texts are followed this deep; a deeper one refuses the line.
inline constexpr int kMaxNesting = 8;

// The command text a wrapper runs (sudo, xargs, env, nice, nohup, timeout, time, command, exec, doas,
// stdbuf; eval takes its whole argument text); none for other names.
std::vector<std::string> ProcessWrapperCommands(std::string_view name, const std::vector<std::string>& args,
                                                std::string_view text = {});
// The wrapped command: the first argument that is neither an option nor the value of one of
// valueOptions, and all after it, joined by spaces. skipPositional leading plain arguments are skipped as
// well (the duration of timeout), and NAME=value arguments when skipAssignments is set (env).
std::string ExtractSubCommandFromWrapper(const std::vector<std::string>& args,
                                         const std::vector<std::string_view>& valueOptions, int skipPositional = 0,
                                         bool skipAssignments = false);
// The argument with one pair of enclosing double or single quotes removed.
std::string Unquote(std::string_view s);

}  // namespace kemor::chat::tools::commandparser
