#include "util/completion_text.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "util/text_helpers.h"
#include "util/utf8.h"

namespace kemor::util {

namespace {

const RE2& LineSplitter() {
  static const RE2 re("(\n|\r\n|\r)");
  return re;
}
const RE2& SimpleSplit() {
  static const RE2 re(R"((\$[a-zA-Z0-9_\[\].]*\$|\s+|[a-zA-Z0-9_@$]+|[^\s\w@_$]+|/))");
  return re;
}
// The engine-wide code tokenizer and identifier patterns.
const RE2& SplitRegex() {
  static const RE2 re(R"((\s+|[a-zA-Z0-9_@/$]+|[^\s\w@_/$]+))");
  return re;
}
const RE2& SingleSplitRegex() {
  static const RE2 re(R"((\s+|[a-zA-Z0-9_@/$]+|[^\s\w@_/$]))");
  return re;
}
const RE2& IdentifierRegex() {
  static const RE2 re(R"(\b[a-zA-Z$_][\w$]*\b)");
  return re;
}

std::vector<std::string> FindAll(std::string_view s, const RE2& re) {
  std::vector<std::string> out;
  re2::StringPiece in(s.data(), s.size());
  std::string m;
  while (!in.empty() && RE2::FindAndConsume(&in, re, &m)) out.push_back(m);
  return out;
}

std::vector<std::string> SplitBy(std::string_view s, const RE2& re) {
  std::vector<std::string> out;
  re2::StringPiece in(s.data(), s.size());
  re2::StringPiece sep;
  const char* start = s.data();
  while (RE2::PartialMatch(in, re, &sep)) {
    out.emplace_back(start, static_cast<size_t>(sep.data() - start));
    start = sep.data() + sep.size();
    in = re2::StringPiece(start, static_cast<size_t>(s.data() + s.size() - start));
  }
  out.emplace_back(start, static_cast<size_t>(s.data() + s.size() - start));
  return out;
}

bool IsLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

// Latin-1 reading of one byte.
bool Latin1Letter(unsigned char b) {
  return std::isalpha(b) || b == 0xAA || b == 0xB5 || b == 0xBA || (b >= 0xC0 && b != 0xD7 && b != 0xF7);
}
bool Latin1PunctOrSymbol(unsigned char b) {
  int8_t t = u_charType(b);
  return u_ispunct(b) || t == U_MATH_SYMBOL || t == U_CURRENCY_SYMBOL || t == U_MODIFIER_SYMBOL || t == U_OTHER_SYMBOL;
}

size_t Count(std::u32string_view s, char32_t c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

// Cuts s just before the n-th occurrence of c counted from the end (n >= 1); unchanged when fewer.
std::u32string CutBeforeNthFromEnd(std::u32string s, char32_t c, size_t n) {
  size_t seen = 0;
  for (size_t i = s.size(); i > 0; --i) {
    if (s[i - 1] == c && ++seen == n) return s.substr(0, i - 1);
  }
  return s;
}

}  // namespace

std::tuple<int, bool, std::string> RuneOffsetForPosition(const std::u32string& contents, const Position& p) {
  int64_t pl = static_cast<int64_t>(p.Line), pc = static_cast<int64_t>(p.Character);
  int64_t line = 0, col = 0;
  for (size_t i = 0; i < contents.size(); ++i) {
    if (line == pl && col == pc) return {static_cast<int>(i), true, ""};
    if ((line == pl && pc < col) || line > pl) {
      return {0, false, fmt::format("character {} (zero-based) is beyond line {} boundary (zero-based)", pc, pl)};
    }
    if (contents[i] == U'\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  if (line == pl && col == pc) return {static_cast<int>(contents.size()), true, ""};
  if (line > 0) return {0, false, fmt::format("file only has {} lines", line + 1)};
  return {0, false, fmt::format("character {} (zero-based) is beyond first line boundary", pc)};
}

base::Result<std::string> GetPrevContent(std::string_view contents, const Position& p) {
  auto runes = ToRunes(contents);
  auto [off, ok, why] = RuneOffsetForPosition(runes, p);
  if (!ok) return base::Fail("Cannot get prefix for current completionParam:" + why);
  return FromRunes(std::u32string_view(runes).substr(0, static_cast<size_t>(off)));
}

base::Result<std::string> GetPostContent(std::string_view contents, const Position& p, int length) {
  auto runes = ToRunes(contents);
  auto [off, ok, why] = RuneOffsetForPosition(runes, p);
  if (!ok) return base::Fail("Cannot get suffix for current completionParam:" + why);
  if (static_cast<size_t>(off) >= runes.size() || length <= 0) return std::string();
  return FromRunes(std::u32string_view(runes).substr(static_cast<size_t>(off), static_cast<size_t>(length)));
}

std::string GetParsedPrevContent(std::string_view parsedContents, std::string_view rawContents, std::string_view prevToken,
                                 const Position& p) {
  auto raw = SplitBy(rawContents, LineSplitter());
  auto parsed = SplitBy(parsedContents, LineSplitter());
  int64_t line = static_cast<int64_t>(p.Line), col = static_cast<int64_t>(p.Character);
  if (line < 0 || col < 0 || line >= static_cast<int64_t>(raw.size()) || line >= static_cast<int64_t>(parsed.size())) {
    return std::string(parsedContents);
  }
  auto rawLine = ToRunes(raw[static_cast<size_t>(line)]);
  if (static_cast<int64_t>(rawLine.size()) < col) return std::string(parsedContents);
  std::string parsedPrev;
  for (int64_t i = 0; i < line; ++i) parsedPrev += (i ? "\n" : "") + parsed[static_cast<size_t>(i)];
  std::string prefix = FromRunes(std::u32string_view(rawLine).substr(0, static_cast<size_t>(col)));
  std::u32string suffix = rawLine.substr(static_cast<size_t>(col));
  bool posInSymbol = col > 0 && !IsLetter(rawLine[static_cast<size_t>(col - 1)]) && !suffix.empty() && !IsLetter(suffix[0]);
  std::string ending;
  if (posInSymbol) {
    size_t i = prefix.size();
    while (i > 0 && Latin1PunctOrSymbol(static_cast<unsigned char>(prefix[i - 1]))) --i;
    ending = prefix.substr(i);
  }
  size_t n = FindAll(prefix, SimpleSplit()).size();
  auto tokens = FindAll(parsed[static_cast<size_t>(line)], SimpleSplit());
  size_t take = !prevToken.empty() || posInSymbol ? (n > 0 ? n - 1 : 0) : n;
  std::string cur;
  for (size_t i = 0; i < std::min(take, tokens.size()); ++i) cur += tokens[i];
  if (posInSymbol) cur += ending;
  std::string out = parsedPrev + "\n" + cur;
  size_t b = out.find_first_not_of('\n');
  return b == std::string::npos ? "" : out.substr(b);
}

std::string getPrevToken(const std::u32string& linePrefix, bool canPrevTokenStartWithNum,
                         const std::u32string& extraAllowedChars) {
  size_t i = linePrefix.size();
  while (i > 0) {
    char32_t c = linePrefix[i - 1];
    bool ok = c == U'$' || c == U'_' || (c < 0x80 && std::isalnum(static_cast<int>(c))) ||
              extraAllowedChars.find(c) != std::u32string::npos;
    if (!ok) break;
    --i;
  }
  std::u32string tok = linePrefix.substr(i);
  if (!tok.empty() && tok[0] < 0x80 && std::isdigit(static_cast<int>(tok[0])) && !canPrevTokenStartWithNum) return "";
  return FromRunes(tok);
}

std::pair<LineContext, base::Status> GetCurrentLineContext(std::string_view content, int lineNum, int colNum,
                                                           bool canPrevTokenStartWithNum,
                                                           const std::u32string& extraAllowedChars) {
  auto lines = SplitString(content, "\n");
  if (lineNum < 0 || static_cast<size_t>(lineNum) >= lines.size()) {
    return {{}, base::Failf("invalid line num {} for line count:{}", lineNum, lines.size())};
  }
  LineContext ctx;
  ctx.currentLine = lines[static_cast<size_t>(lineNum)];
  auto runes = ToRunes(ctx.currentLine);
  if (colNum < 0 || static_cast<size_t>(colNum) > runes.size()) {
    return {ctx, base::Failf("invalid col num {} for col count:{}", colNum, runes.size())};
  }
  std::u32string prefix = runes.substr(0, static_cast<size_t>(colNum));
  ctx.linePrefix = FromRunes(prefix);
  ctx.lineSuffix = FromRunes(std::u32string_view(runes).substr(static_cast<size_t>(colNum)));
  ctx.prevToken = getPrevToken(prefix, canPrevTokenStartWithNum, extraAllowedChars);
  return {ctx, base::Ok()};
}

std::string AddPlaceholder(std::string_view content) {
  std::string s(content);
  if (s.find("$0") != std::string::npos) return s;
  for (const char* ph : {"$1", "$2"}) {
    for (size_t p; (p = s.find(ph)) != std::string::npos;) s.erase(p, 2);
  }
  if (size_t p = s.find("\"\""); p != std::string::npos && p > 0) {
    s.replace(p, 2, "\"$0\"");
  } else if (size_t q = s.find("[0]"); q != std::string::npos && q > 0) {
    s.replace(q, 3, "[$0]");
  } else if (size_t r = s.find(".)"); r != std::string::npos) {
    s.replace(r, 2, "$0)");
  }
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "=>") == 0) s += " {$0}";
  return s;
}

std::string FixQuotes(std::string_view content) {
  std::string s(content);
  for (char q : {'\'', '`', '"'}) {
    if (std::count(s.begin(), s.end(), q) % 2 == 1) s = s.substr(0, s.rfind(q));
  }
  return s;
}

bool IsForOrIfStmt(std::string_view line) {
  std::string t(base::TrimSpace(line));
  for (const char* p : {"for(", "if(", "while(", "for (", "if (", "while ("}) {
    if (t.rfind(p, 0) == 0) return true;
  }
  return false;
}

std::string CloseBrackets(std::string_view prefix, std::string_view suffix, std::string_view prevToken,
                          std::string_view content, const BracketPairs& bracketPairs) {
  std::u32string sfx = ToRunes(std::string(base::TrimSpace(suffix)));
  std::string cut(prefix);
  if (cut.size() >= prevToken.size() && cut.compare(cut.size() - prevToken.size(), prevToken.size(), prevToken) == 0) {
    cut.resize(cut.size() - prevToken.size());
  }
  std::string line = cut + std::string(content);
  std::map<char32_t, char32_t> openToClose, closeToOpen;
  std::set<char32_t> set;
  for (auto [o, c] : bracketPairs) {
    openToClose[o] = c;
    closeToOpen[c] = o;
    set.insert(o);
    set.insert(c);
  }
  if (IsForOrIfStmt(line)) {
    for (char32_t c : {U'<', U'>'}) {
      set.erase(c);
      openToClose.erase(c);
      closeToOpen.erase(c);
    }
  }
  std::vector<char32_t> stack;
  for (size_t i = 0; i < line.size();) {
    size_t len = 1;
    char32_t c = DecodeRune(line, i, len);
    size_t bytePos = i;
    i += std::max<size_t>(len, 1);
    if (!set.count(c)) continue;
    if (c == U'<' && bytePos > 0 && !Latin1Letter(static_cast<unsigned char>(line[bytePos - 1]))) continue;
    auto partner = closeToOpen.find(c);
    if (!stack.empty() && partner != closeToOpen.end() && stack.back() == partner->second) {
      stack.pop_back();
      continue;
    }
    bool isClosing = partner != closeToOpen.end();
    bool ownPartner = openToClose.count(c) && openToClose[c] == c;
    if (!isClosing || ownPartner) stack.push_back(c);
  }
  std::string out(content);
  bool controlPrefix = prefix.find("if") != std::string_view::npos || prefix.find("while") != std::string_view::npos ||
                       prefix.find("for") != std::string_view::npos;
  bool addedAny = false;
  while (!stack.empty()) {
    char32_t top = stack.back();
    stack.pop_back();
    if (controlPrefix && (top == U'<' || top == U'>')) continue;
    auto it = openToClose.find(top);
    if (it == openToClose.end()) continue;
    char32_t closer = it->second;
    if (size_t p = sfx.find(closer); p != std::u32string::npos) {
      sfx.erase(p, 1);
      continue;
    }
    if (!addedAny && out.find("$0") == std::string::npos) out += "$0";
    addedAny = true;
    out += FromRunes(std::u32string(1, closer));
  }
  return out;
}

std::string TrimBrackets(std::string_view linePrefix, std::string_view lineSuffix, std::string_view content,
                         const BracketPairs& bracketPairs) {
  std::u32string pre = ToRunes(linePrefix), suf = ToRunes(lineSuffix), c = ToRunes(content);
  for (auto [l, r] : bracketPairs) {
    int64_t open = static_cast<int64_t>(Count(pre, l)) - static_cast<int64_t>(Count(pre, r));
    if (open > 0) {
      int64_t n = 0;
      for (size_t i = 0; i < c.size(); ++i) {
        if (c[i] == l) ++n;
        if (c[i] == r && --n < 0) {
          c = c.substr(0, i);
          break;
        }
      }
    }
    int64_t diff = static_cast<int64_t>(Count(pre, r) + Count(suf, r) + Count(c, r)) -
                   static_cast<int64_t>(Count(pre, l) + Count(suf, l) + Count(c, l));
    if (diff > 0 && static_cast<int64_t>(Count(c, r)) >= diff) c = CutBeforeNthFromEnd(c, r, static_cast<size_t>(diff));
  }
  return FromRunes(c);
}

std::string RemoveSurplusBracket(std::string_view prefix, std::string_view suffix, std::string_view content,
                                 const BracketPairs& bracketPairs) {
  std::u32string pre = ToRunes(prefix), suf = ToRunes(suffix), c = ToRunes(content);
  const std::u32string original = c;
  for (auto [l, r] : bracketPairs) {
    int64_t openInPrefix = static_cast<int64_t>(Count(pre, l)) - static_cast<int64_t>(Count(pre, r));
    int64_t closeInSuffix = static_cast<int64_t>(Count(suf, r)) - static_cast<int64_t>(Count(suf, l));
    int64_t closeInContent = static_cast<int64_t>(Count(original, r)) - static_cast<int64_t>(Count(original, l));
    int64_t surplus = closeInContent - std::max<int64_t>(0, openInPrefix - closeInSuffix);
    if (surplus > 0) c = CutBeforeNthFromEnd(c, r, static_cast<size_t>(surplus));
  }
  return FromRunes(c);
}

bool RepeatCodeTokens(std::string_view linePrefix, std::string_view item, std::string_view lineSuffix,
                      std::string_view prevToken) {
  std::string prefix(linePrefix);
  if (!prevToken.empty() && prefix.size() >= prevToken.size() &&
      prefix.compare(prefix.size() - prevToken.size(), prevToken.size(), prevToken) == 0) {
    prefix.resize(prefix.size() - prevToken.size());
  }
  std::string text = prefix + std::string(item) + std::string(lineSuffix);
  auto tokens = FindAll(text, SplitRegex());
  if (tokens.size() <= 1) return false;
  std::vector<std::string> suffixes;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string s;
    for (size_t k = i; k < tokens.size(); ++k) s += tokens[k];
    suffixes.push_back(std::move(s));
  }
  std::sort(suffixes.begin(), suffixes.end());
  std::vector<std::vector<std::string>> split;
  for (const auto& s : suffixes) split.push_back(FindAll(s, SingleSplitRegex()));
  for (size_t i = 0; i + 1 < split.size(); ++i) {
    const auto& a = split[i];
    const auto& b = split[i + 1];
    std::string run;
    int idents = 0;
    for (size_t k = 0; k < a.size() && k < b.size() && a[k] == b[k]; ++k) {
      run += a[k];
      if (RE2::PartialMatch(a[k], IdentifierRegex())) ++idents;
    }
    if (idents >= 2 && item.find(run) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace kemor::util
