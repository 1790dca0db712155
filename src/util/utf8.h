#pragma once
// UTF-8 helpers shared by the text utilities: validity, decoding one character, and cutting a text
// at a byte limit without splitting a character.

#include <cstdint>
#include <string>
#include <string_view>

namespace kemor::util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at s[pos]; sets len to its byte length. An invalid or incomplete sequence
// gives U+FFFD with len 1.
char32_t DecodeRune(std::string_view s, size_t pos, size_t& len);
// Appends the UTF-8 form of c.
void AppendRune(std::string& out, char32_t c);
bool ValidUtf8(std::string_view s);
// Valid UTF-8, except that an incomplete character cut off by the end of s is allowed.
bool ValidUtf8AllowTruncatedEnd(std::string_view s);
// The longest prefix of at most maxBytes bytes that does not end inside a character.
std::string_view TruncateUtf8(std::string_view s, size_t maxBytes);
// The longest suffix of at most maxBytes bytes that does not begin inside a character.
std::string_view TailUtf8(std::string_view s, size_t maxBytes);
// Number of characters (invalid bytes count one each).
size_t RuneCount(std::string_view s);

}  // namespace kemor::util
