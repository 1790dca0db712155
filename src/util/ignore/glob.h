#pragma once
// Glob matching of slash-separated paths: "*" and "?" stay within one path element, "**" as a whole
// element spans any number of elements (none included), "[...]" classes ("^" negates, ranges, "\" escapes)
// and "{a,b}" alternatives (nested allowed). A malformed pattern matches nothing.

#include <string_view>

namespace kemor::util::ignore {

// True when the pattern matches the whole path. Paths are matched with "/" as the separator.
bool GlobMatchPath(std::string_view pattern, std::string_view path);

// False for a malformed pattern (an unclosed class or brace, a trailing "\").
bool ValidGlobPattern(std::string_view pattern);

}  // namespace kemor::util::ignore
