#include "codesplitter/splitter/common/recursive_character.h"

#include <deque>

#include "common/logging/logging.h"

namespace kemor::codesplitter::splitter::common {
namespace {

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Characters counted as punctuation when gluing splits.
bool IsInvalidSymbol(char c) {
  switch (c) {
    case '.': case '(': case ')': case '{': case '}': case '!': case '=': case '>': case '<': case '-':
    case '/': case '\\': case '*': case '"':
      return true;
    default:
      return IsSpaceByte(c);
  }
}

int invalidSymbolLength(std::string_view text, const LengthFunc& size) {
  int total = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsInvalidSymbol(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && IsInvalidSymbol(text[j])) ++j;
    total += size(text.substr(i, j - i));
    i = j;
  }
  return total;
}

std::vector<std::string> mergeSplitsUntilValid(const std::vector<std::string>& splits, std::string_view separator,
                                               const LengthFunc& size) {
  auto valid = [&](const std::string& s, int weight) { return size(s) >= 3 * weight && s.size() >= 15; };
  std::vector<std::string> out;
  size_t i = 0;
  while (i < splits.size()) {
    std::string current = splits[i];
    const int weight = invalidSymbolLength(current, size);
    while (!valid(current, weight) && i + 1 < splits.size()) {
      current.append(separator);
      current.append(splits[i + 1]);
      ++i;
    }
    out.push_back(std::move(current));
    ++i;
  }
  if (out.size() >= 2 && !valid(out.back(), invalidSymbolLength(out.back(), size))) {
    std::string last = std::move(out.back());
    out.pop_back();
    out.back().append(separator);
    out.back().append(last);
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitBySeparator(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {
    size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
      if (i + n > text.size()) n = 1;
      out.emplace_back(text.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  return out;
}

std::string joinDocs(const std::vector<std::string>& docs, std::string_view separator, bool trimWhiteSpace) {
  std::string text;
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(docs[i]);
  }
  auto strip = [&](char c) { return trimWhiteSpace ? IsSpaceByte(c) : c == '\n'; };
  size_t b = 0;
  size_t e = text.size();
  while (b < e && strip(text[b])) ++b;
  while (e > b && strip(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::vector<std::string> mergeSplits(const std::vector<std::string>& splits, std::string_view separator, int chunkSize,
                                     int chunkOverlap, const LengthFunc& lenFunc, MergeRules rules) {
  std::vector<std::string> docs;
  std::deque<std::string> current;
  std::deque<int> sizes;
  int total = 0;
  const int sepLen = lenFunc(separator);
  auto emit = [&] {
    std::vector<std::string> parts(current.begin(), current.end());
    std::string doc = joinDocs(parts, separator, rules.TrimWhiteSpace);
    if (!doc.empty()) docs.push_back(std::move(doc));
  };
  for (const auto& split : splits) {
    const int len = lenFunc(split);
    const int totalWithSplit = total + len + (current.empty() ? 0 : sepLen);
    if (rules.WarnLongChunk && total > chunkSize) {
      ::kemor::common::logging::Warnf("[WARN] created a chunk with size of {}, which is longer then the specified {}", total,
                                       chunkSize);
    }
    if (totalWithSplit > chunkSize && !current.empty()) {
      emit();
      while (!current.empty() &&
             (total > chunkOverlap || (total + len + (current.size() >= 2 ? sepLen : 0) > chunkSize && total > 0))) {
        total -= sizes.front() + (current.size() >= 2 ? sepLen : 0);
        current.pop_front();
        sizes.pop_front();
      }
    }
    current.push_back(split);
    sizes.push_back(len);
    total += len + (current.size() > 1 ? sepLen : 0);
  }
  if (!current.empty()) emit();
  return docs;
}

base::Result<std::vector<std::string>> RecursiveCharacter::SplitText(std::string_view text,
                                                                     const std::vector<std::string>& separators) const {
  std::string separator = Separators.empty() ? std::string() : Separators.back();
  std::vector<std::string> rest;
  for (size_t i = 0; i < separators.size(); ++i) {
    if (separators[i].empty() || text.find(separators[i]) != std::string_view::npos) {
      separator = separators[i];
      rest.assign(separators.begin() + static_cast<std::ptrdiff_t>(i) + 1, separators.end());
      break;
    }
  }
  std::vector<std::string> splits = SplitBySeparator(text, separator);
  if (GlueSymbolRuns && splits.size() >= 2) splits = mergeSplitsUntilValid(splits, separator, LenFunc);
  std::string joinSep = separator;
  if (KeepSeparator) {
    for (size_t i = 1; i < splits.size(); ++i) splits[i].insert(0, separator);
    joinSep.clear();
  }
  const MergeRules rules{TrimWhiteSpace, WarnLongChunk};
  std::vector<std::string> out;
  std::vector<std::string> good;
  auto flush = [&] {
    if (good.empty()) return;
    for (auto& d : mergeSplits(good, joinSep, ChunkSize, ChunkOverlap, LenFunc, rules)) out.push_back(std::move(d));
    good.clear();
  };
  for (auto& split : splits) {
    if (LenFunc(split) < ChunkSize) {
      good.push_back(std::move(split));
      continue;
    }
    flush();
    if (!rest.empty()) {
      auto pieces = SplitText(split, RecurseWithAll ? separators : rest);
      if (!pieces) return base::Fail(pieces.error());
      for (auto& p : *pieces) out.push_back(std::move(p));
    } else {
      out.push_back(std::move(split));
    }
  }
  flush();
  return out;
}

RecursiveCharacter NewRecursiveCharacter(const std::vector<Option>& opts) {
  const Options o = BuildOptions(opts);
  RecursiveCharacter r;
  r.Separators = o.Separators;
  r.ChunkSize = o.ChunkSize;
  r.ChunkOverlap = o.ChunkOverlap;
  r.LenFunc = o.LenFunc;
  r.KeepSeparator = o.KeepSeparator;
  return r;
}

}  // namespace kemor::codesplitter::splitter::common
