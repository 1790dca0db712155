#include "tokenizer/tokenizer.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kemor::tokenizer {
namespace {

const RE2& WordsSplitRegex() {
  static const RE2 re("[a-zA-Z0-9]+");
  return re;
}
const RE2& SimpleMergeSplitRegex() {
  static const RE2 re(R"(\$[a-zA-Z0-9_\[\].]*\$|\s+|[a-zA-Z0-9_@$]+\(?|[^\s\w@_$]+|/)");
  return re;
}
const RE2& SimpleSplitRegex() {
  static const RE2 re(R"(\$[a-zA-Z0-9_\[\].]*\$|\s+|[a-zA-Z0-9_@$]+|[^\s\w@_$]+|/)");
  return re;
}

int CamelClass(UChar32 c) {
  switch (u_charType(c)) {
    case U_LOWERCASE_LETTER: return 1;
    case U_UPPERCASE_LETTER: return 2;
    case U_DECIMAL_DIGIT_NUMBER: return 3;
    default: return 4;
  }
}

}  // namespace

SimpleTokenizer NewSimpleTokenizer() { return SimpleTokenizer(); }

base::Result<std::vector<std::string>> SimpleTokenizer::Tokenize(std::string_view code) const {
  const RE2& re = onlyWords_ ? WordsSplitRegex() : mergeSymbol_ ? SimpleMergeSplitRegex() : SimpleSplitRegex();
  std::vector<std::string> out;
  const re2::StringPiece text(code.data(), code.size());
  re2::StringPiece match;
  size_t pos = 0;
  while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t at = static_cast<size_t>(match.data() - text.data());
    if (match.empty()) {  // none of the patterns matches empty; never loop
      pos = at + 1;
      continue;
    }
    out.emplace_back(match.data(), match.size());
    pos = at + match.size();
  }
  return out;
}

std::string CamelCaseTokenizer(std::string_view text) {
  // Runs of one class, as code point lists (byte ranges).
  struct Run {
    std::vector<std::pair<size_t, size_t>> cps;  // byte start, byte length of each code point
  };
  std::vector<Run> runs;
  std::vector<int> firstClass;
  int prevClass = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return std::string(text);
    const int cls = CamelClass(c);
    if (runs.empty() || cls != prevClass) runs.emplace_back();
    runs.back().cps.emplace_back(static_cast<size_t>(start), static_cast<size_t>(i - start));
    prevClass = cls;
  }
  auto isUpper = [&](const std::pair<size_t, size_t>& cp) {
    int32_t k = static_cast<int32_t>(cp.first);
    UChar32 c;
    U8_NEXT(s, k, n, c);
    return u_charType(c) == U_UPPERCASE_LETTER;
  };
  auto isLower = [&](const std::pair<size_t, size_t>& cp) {
    int32_t k = static_cast<int32_t>(cp.first);
    UChar32 c;
    U8_NEXT(s, k, n, c);
    return u_charType(c) == U_LOWERCASE_LETTER;
  };
  for (size_t r = 0; r + 1 < runs.size(); ++r) {
    if (runs[r].cps.empty() || runs[r + 1].cps.empty()) continue;
    if (isUpper(runs[r].cps.front()) && isLower(runs[r + 1].cps.front())) {
      runs[r + 1].cps.insert(runs[r + 1].cps.begin(), runs[r].cps.back());
      runs[r].cps.pop_back();
    }
  }
  std::string out;
  out.reserve(text.size() + runs.size());
  bool first = true;
  for (const auto& run : runs) {
    if (run.cps.empty()) continue;
    if (!first) out.push_back(' ');
    first = false;
    for (const auto& [b, len] : run.cps) out.append(text.substr(b, len));
  }
  return out;
}

}  // namespace kemor::tokenizer
