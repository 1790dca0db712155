#include "agent-graph/tokenizer/split.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace kemor::agent_graph::tokenizer {
namespace {

// The character classes the pattern tells apart. kNewline is \r and \n; kSpace any other white space;
// kOther what is none of \s, \p{L}, \p{N}.
enum class CharClass : uint8_t { kLetter, kNumber, kNewline, kSpace, kOther };

struct Char {
  CharClass cls;
  uint8_t len;  // bytes
};

constexpr std::array<CharClass, 128> MakeAsciiClasses() {
  std::array<CharClass, 128> t{};
  for (int c = 0; c < 128; ++c) {
    CharClass k = CharClass::kOther;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) k = CharClass::kLetter;
    else if (c >= '0' && c <= '9') k = CharClass::kNumber;
    else if (c == '\r' || c == '\n') k = CharClass::kNewline;
    else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') k = CharClass::kSpace;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}
constexpr std::array<CharClass, 128> kAsciiClasses = MakeAsciiClasses();

// Letters, numbers and white space as Unicode defines them (White_Space is Zs, Zl, Zp, U+0085 and
// the ASCII controls handled above).
CharClass ClassOf(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return CharClass::kLetter;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return CharClass::kNumber;
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return CharClass::kSpace;
    default:
      return cp == 0x85 ? CharClass::kSpace : CharClass::kOther;
  }
}

// Decodes one well-formed UTF-8 sequence at s[i] (a non-ASCII lead byte); 0 when it is not one.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char t = b(i + k);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

inline Char Classify(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {kAsciiClasses[c], 1};
  char32_t cp = 0;
  const size_t len = DecodeUtf8(s, i, cp);
  if (len == 0) return {CharClass::kOther, 1};
  return {ClassOf(cp), static_cast<uint8_t>(len)};
}

// The end of the run of characters of class k that starts at i.
inline size_t ScanRun(std::string_view s, size_t i, CharClass k) {
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kAsciiClasses[c] != k) break;
      ++i;
      continue;
    }
    const Char ch = Classify(s, i);
    if (ch.cls != k) break;
    i += ch.len;
  }
  return i;
}

inline bool IsAsciiLetter(unsigned char c, char lower) { return (c | 0x20) == lower; }

// The end of a contraction ('s 't 're 've 'm 'll 'd, any case) at the apostrophe s[i]; 0 when none.
size_t ContractionEnd(std::string_view s, size_t i) {
  const size_t k = i + 1;
  if (k >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[k]);
  const auto next = [&](char lower) {
    return k + 1 < s.size() && IsAsciiLetter(static_cast<unsigned char>(s[k + 1]), lower);
  };
  switch (c | 0x20) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return k + 1;
    case 'r':
    case 'v':
      return next('e') ? k + 2 : 0;
    case 'l':
      return next('l') ? k + 2 : 0;
    default:
      break;
  }
  // U+017F LATIN SMALL LETTER LONG S folds to 's'.
  if (c == 0xC5 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) == 0xBF) return k + 2;
  return 0;
}

}  // namespace

bool Splitter::Next(std::string_view& piece) {
  const std::string_view s = text_;
  const size_t n = s.size();
  const size_t i = pos_;
  if (i >= n) return false;

  size_t end = 0;
  const Char c0 = Classify(s, i);
  if (s[i] == '\'') end = ContractionEnd(s, i);
  if (end != 0) {
    // (?i:'s|'t|'re|'ve|'m|'ll|'d)
  } else if (c0.cls == CharClass::kLetter) {
    end = ScanRun(s, i + c0.len, CharClass::kLetter);
  } else if ((c0.cls == CharClass::kSpace || c0.cls == CharClass::kOther) && i + c0.len < n &&
             Classify(s, i + c0.len).cls == CharClass::kLetter) {
    // [^\r\n\p{L}\p{N}]?\p{L}+ with its optional character
    end = ScanRun(s, i + c0.len, CharClass::kLetter);
  } else if (c0.cls == CharClass::kNumber) {
    // \p{N}{1,3}
    end = i + c0.len;
    for (int k = 1; k < 3 && end < n; ++k) {
      const Char c = Classify(s, end);
      if (c.cls != CharClass::kNumber) break;
      end += c.len;
    }
  } else if (c0.cls == CharClass::kOther ||
             (s[i] == ' ' && i + 1 < n && Classify(s, i + 1).cls == CharClass::kOther)) {
    // ' ?[^\s\p{L}\p{N}]+[\r\n]*'
    const size_t from = c0.cls == CharClass::kOther ? i : i + 1;
    end = ScanRun(s, ScanRun(s, from, CharClass::kOther), CharClass::kNewline);
  } else {
    // White space. \s*[\r\n]+ ends after the run's last line end; else \s+(?!\S) leaves the run's last
    // character to the next piece unless the text ends; else \s+ takes one lone character.
    size_t j = i;
    size_t last_newline = std::string_view::npos;
    size_t last_start = i;
    while (j < n) {
      const Char c = Classify(s, j);
      if (c.cls == CharClass::kNewline) last_newline = j;
      else if (c.cls != CharClass::kSpace) break;
      last_start = j;
      j += c.len;
    }
    if (last_newline != std::string_view::npos) end = last_newline + 1;
    else if (j == n || last_start == i) end = j;
    else end = last_start;
  }
  piece = s.substr(i, end - i);
  pos_ = end;
  return true;
}

}  // namespace kemor::agent_graph::tokenizer
