#include "util/text_helpers.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <map>

#include "util/utf8.h"

namespace kemor::util {

namespace {

const std::set<std::string, std::less<>> kJavaKeywords = {
    "abstract", "assert", "break", "case", "catch", "class", "const", "continue", "default", "do", "else",
    "enum", "extends", "final", "finally", "for", "goto", "if", "implements", "import", "instanceof", "interface",
    "native", "new", "package", "private", "protected", "public", "return", "strictfp", "static", "super", "switch",
    "synchronized", "this", "throw", "throws", "transient", "try", "void", "volatile", "while", "true", "false",
    "null", "boolean", "int", "double", "float", "byte", "char", "long", "short"};
const std::set<std::string, std::less<>> kJavaPrimitiveTypes = {"int", "long", "float", "char", "byte",
                                                                "double", "boolean", "short", "void"};
const std::map<std::string, std::string, std::less<>> kJavaPrimitiveObjects = {
    {"char", "java.lang.Character"}, {"byte", "java.lang.Byte"},   {"short", "java.lang.Short"},
    {"int", "java.lang.Integer"},    {"long", "java.lang.Long"},   {"float", "java.lang.Float"},
    {"double", "java.lang.Double"},  {"boolean", "java.lang.Boolean"}};

std::string Join(const std::vector<std::string>& v, size_t from, size_t to, std::string_view sep) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += sep;
    out += v[i];
  }
  return out;
}

std::string_view TrimSet(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

}  // namespace

std::vector<std::string> SplitString(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::u32string ToRunes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    out.push_back(DecodeRune(s, i, len));
    i += std::max<size_t>(len, 1);
  }
  return out;
}

std::string FromRunes(std::u32string_view r) {
  std::string out;
  for (char32_t c : r) AppendRune(out, c);
  return out;
}

bool IsJavaKeyword(std::string_view word) { return kJavaKeywords.count(word) > 0; }
bool IsJavaPrimitiveType(std::string_view name) { return kJavaPrimitiveTypes.count(name) > 0; }
std::string JavaPrimitiveObject(std::string_view name) {
  auto it = kJavaPrimitiveObjects.find(name);
  return it == kJavaPrimitiveObjects.end() ? "" : it->second;
}

bool ContainsEnglishOrChinese(std::string_view content) {
  for (char32_t c : ToRunes(content)) {
    if (u_isalpha(static_cast<UChar32>(c)) ||
        ublock_getCode(static_cast<UChar32>(c)) == UBLOCK_CJK_UNIFIED_IDEOGRAPHS ||
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_SCRIPT) == USCRIPT_HAN) {
      return true;
    }
  }
  return false;
}

std::string GetLineHeadString(std::string_view line, std::string_view cutChars) {
  size_t i = 0;
  while (i < line.size() && cutChars.find(line[i]) != std::string_view::npos) ++i;
  return std::string(line.substr(0, i));
}

std::vector<std::string> GetModuleSuffixPath(const std::string& moduleFullName) {
  auto parts = SplitString(moduleFullName, ".");
  std::vector<std::string> out;
  for (size_t i = 0; i < parts.size(); ++i) out.push_back(Join(parts, i, parts.size(), "."));
  return out;
}

std::string GetReverseFilePath(std::string_view filePath) {
  std::vector<std::string> parts;
  std::string cur;
  bool inSep = false;
  for (char c : filePath) {
    if (c == '/' || c == '\\') {
      if (!inSep) parts.push_back(cur), cur.clear();
      inSep = true;
    } else {
      cur += c;
      inSep = false;
    }
  }
  parts.push_back(cur);
  std::vector<std::string> kept;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!it->empty() && it->back() == ':') continue;
    kept.push_back(*it);
  }
  return Join(kept, 0, kept.size(), "/");
}

std::tuple<std::string, std::string, bool> CommonPrefixSuffix(std::string_view source, std::string_view target) {
  constexpr std::string_view ws = " \n\r\t";
  std::string_view src = TrimSet(source, ws);
  auto tgt = SplitString(TrimSet(target, ws), "\n");
  size_t srcLines = SplitString(src, "\n").size();
  size_t limit = std::min(srcLines, tgt.size());
  size_t m = 0;
  for (size_t k = 1; k <= limit; ++k) {
    std::string head = Join(tgt, 0, k, "\n");
    bool ok = src.size() >= head.size() && src.substr(src.size() - head.size()) == head;
    if (ok) {
      m = k;
    } else if (m > 0) {
      break;
    }
  }
  if (m == 0) return {"", "", false};
  return {Join(tgt, 0, m, "\n"), Join(tgt, m, tgt.size(), "\n"), true};
}

bool IsFirstRuneLowerCase(std::string_view s) {
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  return (c >= 'a' && c <= 'z') || c == 0xB5 || (c >= 0xDF && c <= 0xF6) || c >= 0xF8;
}

std::string TrimLeadingSpaces(std::string_view s) {
  auto lines = SplitString(s, "\n");
  for (auto& l : lines) {
    size_t b = l.find_first_not_of(" \t");
    l = b == std::string::npos ? "" : l.substr(b);
  }
  return Join(lines, 0, lines.size(), "\n");
}

std::string Indent(std::string_view s, std::string_view indentChar, int numIndents) {
  std::string pad;
  for (int i = 0; i < numIndents; ++i) pad += indentChar;
  auto lines = SplitString(s, "\n");
  for (auto& l : lines) {
    if (l.find_first_not_of(" \t") != std::string::npos) l = pad + l;
  }
  return Join(lines, 0, lines.size(), "\n");
}

std::string ToCamelCase(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    size_t len = 1;
    char32_t first = DecodeRune(p, 0, len);
    AppendRune(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(first))));
    out += p.substr(std::max<size_t>(len, 1));
  }
  return out;
}

std::pair<std::string, std::string> GetFirstAndLastLine(std::string_view s) {
  auto lines = SplitString(s, "\n");
  if (lines.size() == 1) return {lines[0], ""};
  return {lines.front(), lines.back()};
}

namespace {
// The index of the line holding the character offset; -1 when the offset is invalid.
int LineOfOffset(const std::vector<std::string>& lines, int offset) {
  if (offset < 0) return -1;
  int64_t total = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t end = total + static_cast<int64_t>(RuneCount(lines[i]));
    if (end >= offset) return static_cast<int>(i);
    total = end + 1;
  }
  return -1;
}
}  // namespace

base::Result<std::string> GetLineByOffset(std::string_view code, int offset, int lineOffset) {
  auto lines = SplitString(code, "\n");
  int i = LineOfOffset(lines, offset);
  if (i < 0) return base::Fail("offset is invalid");
  int64_t target = static_cast<int64_t>(i) + lineOffset;
  if (target < 0 || target >= static_cast<int64_t>(lines.size())) return std::string();
  return lines[static_cast<size_t>(target)];
}

base::Result<std::tuple<std::string, int, std::string>> RemoveLineByOffset(std::string_view code, int offset) {
  auto lines = SplitString(code, "\n");
  int i = LineOfOffset(lines, offset);
  if (i < 0) return base::Fail("offset is invalid");
  std::string removed = lines[static_cast<size_t>(i)];
  lines.erase(lines.begin() + i);
  return std::tuple{Join(lines, 0, lines.size(), "\n"), i, removed};
}

std::string GetLineableFileContent(std::string_view content, int startNum, bool withEmptyLines) {
  auto lines = SplitString(content, "\n");
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() && !withEmptyLines) continue;
    out.push_back(std::to_string(startNum + static_cast<int>(i)) + "| " + lines[i]);
  }
  return Join(out, 0, out.size(), "\n");
}

std::set<std::string> InitPrimitiveType(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& chain : paths) {
    auto parts = SplitString(chain, "->");
    for (auto& p : parts) p = std::string(TrimSet(p, " \t\r\n\v\f"));
    for (size_t i = 0; i < parts.size(); ++i) {
      for (size_t j = i; j < parts.size(); ++j) {
        out.insert(parts[i] + "_" + parts[j]);
        out.insert(JavaPrimitiveObject(parts[i]) + "_" + parts[j]);
      }
    }
  }
  return out;
}

}  // namespace kemor::util
