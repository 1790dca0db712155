#pragma once
// Lexical path helpers with the usual "clean" rules: repeated and trailing "/" dropped, "." and ".."
// resolved, empty becomes ".".

#include <string>
#include <string_view>

namespace kemor::util {

std::string CleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace kemor::util
