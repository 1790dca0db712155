// The keyword side of the misc splitter: index content with common keywords and punctuation blanked, and
// focus words from comments, declarations, markup and the most frequent words.
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lang/indexer/misc/misc_splitter.h"
#include "lang/indexer/misc/tables.h"
#include "util/language.h"

namespace kemor::lang::indexer::misc {
namespace {

bool IsSymbolByte(char c) {
  switch (c) {
    case '.': case '(': case ')': case '{': case '}': case '!': case '=': case '>': case '<': case '-': case '/':
    case '\\': case '*': case ';': case ':': case '#': case '"': case '$':
      return true;
    default:
      return false;
  }
}

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every run of symbol characters replaced by one blank.
std::string BlankSymbolRuns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!IsSymbolByte(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    while (i < text.size() && IsSymbolByte(text[i])) ++i;
    out.push_back(' ');
  }
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpaceByte(s[b])) ++b;
  while (e > b && IsSpaceByte(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpaceByte(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsSpaceByte(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

const std::vector<std::unique_ptr<RE2>>& DeclarationPatterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const char* p : kDeclarationPatterns) out.push_back(std::make_unique<RE2>(p));
    return out;
  }();
  return patterns;
}

const std::vector<std::unique_ptr<RE2>>& KeywordWithSpacePatterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const char* k : kCommonKeywords) out.push_back(std::make_unique<RE2>(std::string(R"(\s+)") + RE2::QuoteMeta(k) + R"(\s+)"));
    return out;
  }();
  return patterns;
}

const RE2& CommentPattern() {
  static const RE2 re(R"((?ms)//.*?$|/\*.*?\*/|#.*?$|""".*?"""|'''.*?'''|<!--.*?-->)");
  return re;
}

std::string ElementAlternation() {
  std::string alt;
  for (const char* e : kHtmlElements) {
    if (!alt.empty()) alt.push_back('|');
    alt += RE2::QuoteMeta(e);
  }
  return alt;
}

const RE2& OpenTagWithSpace() {
  static const RE2 re("<(?:" + ElementAlternation() + R"()\s+)");
  return re;
}
const RE2& OpenTag() {
  static const RE2 re("<(?:" + ElementAlternation() + ")>");
  return re;
}
const RE2& CloseTag() {
  static const RE2 re("</(?:" + ElementAlternation() + ")>");
  return re;
}

bool IsHtmlElement(std::string_view w) {
  static const std::unordered_set<std::string_view> set(std::begin(kHtmlElements), std::end(kHtmlElements));
  return set.count(w) > 0;
}
bool IsCommonKeyword(std::string_view w) {
  static const std::unordered_set<std::string_view> set(std::begin(kCommonKeywords), std::end(kCommonKeywords));
  return set.count(w) > 0;
}
bool IsMarkupLanguage(std::string_view l) {
  static const std::unordered_set<std::string_view> set(std::begin(kMarkupLanguages), std::end(kMarkupLanguages));
  return set.count(l) > 0;
}

// A path-like word as its last element without extension.
std::string PathWord(const std::string& word) {
  if (word.find('/') == std::string::npos && word.find('\\') == std::string::npos) return word;
  const size_t slash = word.rfind('/');
  std::string last = slash == std::string::npos ? word : word.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot != std::string::npos) last.resize(dot);
  return last;
}

std::set<std::string> extractAttrAndTextForMarkupLanguage(std::string_view text) {
  static const RE2 quotedPath(R"((['"])(/[^'"]+)(['"]))");
  static const RE2 tagWithAttrs(R"(<(\w+)([^>]*)>)");
  static const RE2 attribute(R"((\w+)=(['"])([^'"]*)(['"]))");
  static const RE2 elementText(R"(>([^<]+)<)");
  static const RE2 gap(R"((\W)\s+(\W))");
  std::set<std::string> out;
  auto addWords = [&](std::string_view value) {
    for (const auto& w : Fields(Trim(value))) {
      if (!w.empty()) out.insert(PathWord(w));
    }
  };
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece q1, path, q2;
  while (RE2::FindAndConsume(&in, quotedPath, &q1, &path, &q2)) addWords(std::string_view(path.data(), path.size()));
  in = re2::StringPiece(text.data(), text.size());
  re2::StringPiece tag, attrs;
  while (RE2::FindAndConsume(&in, tagWithAttrs, &tag, &attrs)) {
    re2::StringPiece a = attrs;
    re2::StringPiece name, o, value, c;
    while (RE2::FindAndConsume(&a, attribute, &name, &o, &value, &c)) addWords(std::string_view(value.data(), value.size()));
  }
  in = re2::StringPiece(text.data(), text.size());
  re2::StringPiece inner;
  while (RE2::FindAndConsume(&in, elementText, &inner)) {
    std::string t = Trim(std::string_view(inner.data(), inner.size()));
    if (t.empty()) continue;
    RE2::GlobalReplace(&t, gap, R"(\1\2)");
    out.insert(std::move(t));
  }
  return out;
}

std::set<std::string> extractTagNameForMarkupLanguage(std::string_view text) {
  static const RE2 tagName(R"(<\s*\/?\s*([a-zA-Z][a-zA-Z0-9-]*)\b)");
  std::set<std::string> out;
  re2::StringPiece in(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&in, tagName, &name)) out.insert(name);
  return out;
}

}  // namespace

std::vector<std::string> getTopWords(std::string_view text, size_t n) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::unordered_map<std::string, size_t> counts;
  std::vector<std::string> order;  // first appearance, which breaks ties
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  size_t i = 0;
  while (i < lower.size()) {
    if (!isWord(lower[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < lower.size() && isWord(lower[j])) ++j;
    std::string w = lower.substr(i, j - i);
    if (counts[w]++ == 0) order.push_back(w);
    i = j;
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
  if (order.size() > n) order.resize(n);
  return order;
}

std::vector<std::string> removeDuplicates(const std::vector<std::string>& words) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& entry : words) {
    for (auto& w : Fields(Trim(BlankSymbolRuns(entry)))) {
      if (w.empty() || IsHtmlElement(w) || IsCommonKeyword(w)) continue;
      const bool allDigits = std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
      const bool oneLetter = w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0]));
      if (allDigits || oneLetter) continue;
      if (std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      if (w.size() <= 1 || !seen.insert(w).second) continue;
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::string MiscCodeSplitter::getIndexContent(std::string_view chunk) {
  std::string text(chunk);
  for (const char* k : kCommonKeywords) ReplaceAll(text, k, " ");
  return BlankSymbolRuns(text);
}

std::vector<std::string> MiscCodeSplitter::extractKeywords(std::string_view chunk) const {
  const std::string language = ::kemor::util::GetLanguageByFilePath(FilePath);
  const bool markup = IsMarkupLanguage(language);
  std::vector<std::string> keywords;
  for (const auto& re : DeclarationPatterns()) {
    re2::StringPiece in(chunk.data(), chunk.size());
    std::string name;
    while (RE2::FindAndConsume(&in, *re, &name)) keywords.push_back(name);
  }
  if (markup) {
    for (const auto& w : extractAttrAndTextForMarkupLanguage(chunk)) keywords.push_back(w);
    for (const auto& w : extractTagNameForMarkupLanguage(chunk)) keywords.push_back(w);
  }
  std::string text(chunk);
  for (const auto& re : KeywordWithSpacePatterns()) RE2::GlobalReplace(&text, *re, " ");

  std::string comments;
  std::string rest;
  {
    re2::StringPiece whole(text);
    re2::StringPiece m;
    size_t pos = 0;
    size_t kept = 0;
    while (pos <= text.size() && CommentPattern().Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
      const size_t at = static_cast<size_t>(m.data() - text.data());
      const size_t end = at + m.size();
      if (m.empty()) {
        pos = at + 1;
        continue;
      }
      const bool before = at == 0 || IsSpaceByte(text[at - 1]);
      const bool after = end == text.size() || IsSpaceByte(text[end]);
      if (before && after) {
        comments.append(m.data(), m.size());
        comments.push_back(' ');
        rest.append(text, kept, at - kept);
        kept = end;
      }
      pos = end;
    }
    rest.append(text, kept, std::string::npos);
  }
  if (markup) {
    RE2::GlobalReplace(&rest, OpenTagWithSpace(), "< ");
    RE2::GlobalReplace(&rest, OpenTag(), "<>");
    RE2::GlobalReplace(&rest, CloseTag(), "</>");
  }
  std::vector<std::string> focus;
  focus.push_back(Trim(comments));
  const size_t declared = keywords.size();
  focus.insert(focus.end(), keywords.begin(), keywords.end());
  if (declared < 5) {
    for (auto& w : getTopWords(rest, 5)) focus.push_back(std::move(w));
  }
  return removeDuplicates(focus);
}

std::string MiscCodeSplitter::getIndexFocus(const std::vector<std::string>& words) const {
  std::string out;
  for (const auto& w : words) {
    out += BlankSymbolRuns(w);
    out.push_back('\n');
  }
  const size_t slash = FilePath.rfind('/');
  const std::string base = slash == std::string::npos ? FilePath : FilePath.substr(slash + 1);
  if (base.rfind("index.", 0) == 0) {
    if (slash == std::string::npos) {
      out += ".";
    } else if (slash == 0) {
      out += "/";
    } else {
      out += FilePath.substr(0, slash);
    }
  } else {
    out += base;
  }
  return out;
}

}  // namespace kemor::lang::indexer::misc
