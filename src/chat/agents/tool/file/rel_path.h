#pragma once
// Lexical relative paths between two paths of the same kind (both absolute or both relative).

#include <optional>
#include <string>
#include <string_view>

namespace kemor::chat::agents::tool::file {

// target relative to base after cleaning both ("." when equal, ".." elements when it lies outside);
// nothing when one is absolute and the other is not.
std::optional<std::string> RelPath(std::string_view base, std::string_view target);

// True for "..", or a path beginning with "../".
bool ClimbsOut(std::string_view rel);

}  // namespace kemor::chat::agents::tool::file

namespace kemor::chat::agents::tool::file {

// The text after the last "/" or "\\".
std::string LastPathElement(std::string_view path);

// The code points of s, counted as ::kemor::util::RuneCount counts them (an invalid byte is one), with a fast
// path over runs of ASCII.
size_t CountRunes(std::string_view s);

// The first n code points of s (all of s when it has fewer).
std::string_view FirstRunes(std::string_view s, size_t n);

}  // namespace kemor::chat::agents::tool::file
