#pragma once
// Cutting a shell command line into the simple commands it chains, for the command allow and deny
// lists. Quoted text never splits. Besides "|", "||", "&&" and ";", a line feed and a single "&"
// (not the one of "2>&1" or "&>") separate commands, so a second command cannot hide behind an
// allowed one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemor::util {

// The simple commands of line, in order; none for a blank line.
std::vector<std::string> SplitCommands(std::string_view line);

// False when the line holds a construct whose inner commands SplitCommands cannot list: "$( )" or
// backticks outside single quotes, or a subshell "( )" or group "{ }" outside quotes. Callers must
// then ask the user instead of matching the list.
bool IsSafelySplittable(std::string_view line);

// SplitCommands when the line is safely splittable, else nullopt.
std::optional<std::vector<std::string>> SplitCommandsStrict(std::string_view line);

}  // namespace kemor::util
