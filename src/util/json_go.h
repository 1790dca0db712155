#pragma once
// JSON strings written as Go's encoder writes them, for files and texts that outside readers compare with
// what a Go program wrote: HTML-safe ("<", ">", "&" as \u escapes), U+2028 and U+2029 escaped, every byte
// that is not part of valid UTF-8 as \ufffd.

#include <string>
#include <string_view>

namespace kemor::util {

// Appends s as a quoted JSON string.
void AppendGoJsonString(std::string& out, std::string_view s);

}  // namespace kemor::util
