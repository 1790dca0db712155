#include "util/utf8.h"

namespace kemor::util {

char32_t DecodeRune(std::string_view s, size_t pos, size_t& len) {
  len = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  unsigned char c = p[0];
  if (c < 0x80) return c;
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return kReplacementChar;
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return kReplacementChar;
    if (c == 0xE0 && p[1] < 0xA0) return kReplacementChar;  // overlong
    if (c == 0xED && p[1] >= 0xA0) return kReplacementChar;  // surrogate
    len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return kReplacementChar;
    if (c == 0xF0 && p[1] < 0x90) return kReplacementChar;
    if (c == 0xF4 && p[1] >= 0x90) return kReplacementChar;
    len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  return kReplacementChar;
}

void AppendRune(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {
// Byte length of a valid character at pos, 0 when invalid; `complete` false when s ends inside
// what could still become a valid character.
size_t ValidAt(std::string_view s, size_t pos, bool& truncated) {
  truncated = false;
  size_t len = 0;
  char32_t r = DecodeRune(s, pos, len);
  if (r != kReplacementChar || len != 1) return len;
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return 1;
  size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (need == 0 || c > 0xF4) return 0;
  size_t have = s.size() - pos;
  if (have >= need) return 0;
  for (size_t i = 1; i < have; ++i) {
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 0;
  }
  truncated = true;
  return 0;
}
}  // namespace

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool truncated = false;
    size_t len = ValidAt(s, i, truncated);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool ValidUtf8AllowTruncatedEnd(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool truncated = false;
    size_t len = ValidAt(s, i, truncated);
    if (len == 0) return truncated;
    i += len;
  }
  return true;
}

std::string_view TruncateUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t cut = maxBytes;
  // Step back over continuation bytes to the start of the character that the limit splits.
  size_t back = 0;
  while (cut > 0 && back < 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) {
    --cut;
    ++back;
  }
  if (back > 0) {
    size_t len = 0;
    DecodeRune(s, cut, len);
    // Stray continuation bytes are characters of their own: then nothing is split.
    if (cut + len <= maxBytes) cut = maxBytes;
  }
  return s.substr(0, cut);
}

std::string_view TailUtf8(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t from = s.size() - maxBytes;
  // Step forward over the continuation bytes of a character that the limit splits; a stray run of
  // continuation bytes (no lead byte within reach) is made of characters of their own.
  size_t lead = from;
  size_t back = 0;
  while (lead > 0 && back < 3 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) {
    --lead;
    ++back;
  }
  if (back == 0) return s.substr(from);
  size_t len = 0;
  DecodeRune(s, lead, len);
  if (lead + len <= from) return s.substr(from);
  return s.substr(lead + len);
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t len = 0;
    DecodeRune(s, i, len);
    i += len;
  }
  return n;
}

}  // namespace kemor::util
