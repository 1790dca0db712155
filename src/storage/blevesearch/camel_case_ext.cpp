#include "storage/blevesearch/camel_case_ext.h"

#include <mutex>

#include "common/logging/logging.h"
#include "tokenizer/stop_words.h"
#include "util/utf8.h"

namespace kemor::storage::blevesearch {

namespace {

// ASCII classes; every byte of a non-ASCII character (or an invalid byte) is "other".
bool CamelUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool CamelLower(char c) { return c >= 'a' && c <= 'z'; }
bool CamelDigit(char c) { return c >= '0' && c <= '9'; }
bool CamelSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool CamelAlnum(char c) { return CamelUpper(c) || CamelLower(c) || CamelDigit(c); }
bool CamelOther(char c) { return !CamelAlnum(c) && !CamelSpace(c); }

// Each pass copies `in` to `out` with spaces where its pattern's two groups meet; matches are taken
// left to right without overlapping, as a global replacement does.

// ([A-Z]+)([A-Z][a-z]): a run of two or more capitals followed by a lower-case letter gets a space
// before its last capital.
void SplitCapitalRuns(const std::string& in, std::string& out) {
  out.clear();
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    if (!CamelUpper(in[i])) {
      out += in[i++];
      continue;
    }
    size_t j = i;
    while (j < n && CamelUpper(in[j])) ++j;
    if (j - i >= 2 && j < n && CamelLower(in[j])) {
      out.append(in, i, j - 1 - i);
      out += ' ';
      out += in[j - 1];
      out += in[j];
      i = j + 1;
    } else {
      out.append(in, i, j - i);
      i = j;
    }
  }
}

// A space between every pair (a, b) for which between(a, b) holds. For the three pair patterns the
// second character can never start another match, so every such pair is a match.
template <class Between>
void SplitPairs(const std::string& in, std::string& out, Between between) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    if (i + 1 < in.size() && between(in[i], in[i + 1])) out += ' ';
  }
}

// ([^A-Za-z0-9\s]+)([A-Za-z0-9]): a space after a run of other characters that a letter or digit
// follows.
void SplitAfterOtherRuns(const std::string& in, std::string& out) {
  out.clear();
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    if (!CamelOther(in[i])) {
      out += in[i++];
      continue;
    }
    size_t j = i;
    while (j < n && CamelOther(in[j])) ++j;
    out.append(in, i, j - i);
    if (j < n && CamelAlnum(in[j])) {
      out += ' ';
      out += in[j];
      i = j + 1;
    } else {
      i = j;
    }
  }
}

}  // namespace

std::vector<std::string> splitCamelCase(std::string_view term) {
  std::string a(term), b;
  SplitCapitalRuns(a, b);
  SplitPairs(b, a, [](char x, char y) { return (CamelLower(x) || CamelDigit(x)) && CamelUpper(y); });
  SplitPairs(a, b, [](char x, char y) { return !CamelDigit(x) && CamelDigit(y); });
  SplitPairs(b, a, [](char x, char y) { return CamelDigit(x) && !CamelDigit(y); });
  SplitAfterOtherRuns(a, b);

  std::string_view s = b;
  while (!s.empty() && CamelSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && CamelSpace(s.back())) s.remove_suffix(1);
  std::vector<std::string> parts;
  for (;;) {
    const size_t sp = s.find(' ');
    parts.emplace_back(s.substr(0, sp));
    if (sp == std::string_view::npos) break;
    s.remove_prefix(sp + 1);
  }
  return parts;
}

TokenStream CamelcaseExtFilter::Filter(TokenStream input) const {
  TokenStream out;
  out.reserve(input.size() * 2);
  int counter = 0;
  for (auto& token : input) {
    token.Position = ++counter;
    const int start = token.Start;
    const TokenType type = token.Type;
    const bool keyWord = token.KeyWord;
    std::vector<std::string> parts = splitCamelCase(token.Term);
    out.push_back(std::move(token));
    if (parts.size() == 1) continue;
    int offset = start;
    for (auto& part : parts) {
      if (tokenizer_ && tokenizer_->IsStop(part)) continue;
      Token t;
      t.Start = offset;
      t.End = offset + static_cast<int>(util::RuneCount(part));
      t.Position = ++counter;
      t.Type = type;
      t.KeyWord = keyWord;
      t.Term = std::move(part);
      offset = t.End;
      out.push_back(std::move(t));
    }
  }
  return out;
}

void RegisterCamelCaseExt() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto s = RegisterTokenFilter(kCamelCaseExtFilter,
                                 [](const AnalysisConfig&) -> base::Result<std::shared_ptr<const TokenFilter>> {
                                   return std::make_shared<CamelcaseExtFilter>(tokenizer::NewJiebaTokenizer(true));
                                 });
    if (!s) common::logging::Errorf("register token filter {} error: {}", kCamelCaseExtFilter, s.error().String());
  });
}

}  // namespace kemor::storage::blevesearch
