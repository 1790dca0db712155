#include "codesplitter/splitter/common/recursive_character.h"

#include <span>

#include "codesplitter/util/util.h"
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

// The text from the start of first to the end of last. Splits of one text lie in it in order with their
// separator between them, so a run of them joined by that separator is the stretch they cover.
std::string_view spanOf(std::string_view first, std::string_view last) {
  return {first.data(), static_cast<size_t>(last.data() + last.size() - first.data())};
}

std::vector<std::string_view> mergeSplitsUntilValid(const std::vector<std::string_view>& splits, const LengthFunc& size) {
  auto valid = [&](std::string_view s, int weight) { return size(s) >= 3 * weight && s.size() >= 15; };
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < splits.size()) {
    std::string_view current = splits[i];
    const int weight = invalidSymbolLength(current, size);
    while (!valid(current, weight) && i + 1 < splits.size()) {
      current = spanOf(current, splits[i + 1]);
      ++i;
    }
    out.push_back(current);
    ++i;
  }
  if (out.size() >= 2 && !valid(out.back(), invalidSymbolLength(out.back(), size))) {
    const std::string_view last = out.back();
    out.pop_back();
    out.back() = spanOf(out.back(), last);
  }
  return out;
}

std::vector<std::string_view> splitViews(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  if (separator.empty()) {
    size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
      if (i + n > text.size()) n = 1;
      out.push_back(text.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    const size_t at = util::Find(text, separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  return out;
}

// Line feeds (or, with trimWhiteSpace, all white space) stripped from both ends.
std::string_view trimDoc(std::string_view text, bool trimWhiteSpace) {
  auto strip = [&](char c) { return trimWhiteSpace ? IsSpaceByte(c) : c == '\n'; };
  size_t b = 0;
  size_t e = text.size();
  while (b < e && strip(text[b])) ++b;
  while (e > b && strip(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Packs splits into documents no larger than chunkSize where they allow, each document opening with up
// to chunkOverlap of its predecessor's tail, and appends them to docs. join(first, last) is the text of
// splits [first, last) joined by separator.
template <class Split, class Join>
void packSplits(const std::vector<Split>& splits, std::string_view separator, int chunkSize, int chunkOverlap,
                const LengthFunc& lenFunc, MergeRules rules, const Join& join, std::vector<std::string>& docs) {
  std::vector<int> sizes(splits.size());
  size_t first = 0;  // the open document holds splits [first, i)
  int total = 0;
  const int sepLen = lenFunc(separator);
  auto emit = [&](size_t last) {
    const auto joined = join(first, last);
    const std::string_view doc = trimDoc(joined, rules.TrimWhiteSpace);
    if (!doc.empty()) docs.emplace_back(doc);
  };
  for (size_t i = 0; i < splits.size(); ++i) {
    const int len = lenFunc(splits[i]);
    sizes[i] = len;
    const int totalWithSplit = total + len + (first == i ? 0 : sepLen);
    if (rules.WarnLongChunk && total > chunkSize) {
      ::kemor::common::logging::Warnf("[WARN] created a chunk with size of {}, which is longer then the specified {}", total,
                                       chunkSize);
    }
    if (totalWithSplit > chunkSize && first < i) {
      emit(i);
      while (first < i && (total > chunkOverlap || (total + len + (i - first >= 2 ? sepLen : 0) > chunkSize && total > 0))) {
        total -= sizes[first] + (i - first >= 2 ? sepLen : 0);
        ++first;
      }
    }
    total += len + (i > first ? sepLen : 0);
  }
  if (first < splits.size()) emit(splits.size());
}

void splitTextInto(const RecursiveCharacter& rc, std::string_view text, std::span<const std::string> separators,
                   std::vector<std::string>& out) {
  std::string_view separator = rc.Separators.empty() ? std::string_view() : std::string_view(rc.Separators.back());
  std::span<const std::string> rest;
  for (size_t i = 0; i < separators.size(); ++i) {
    if (separators[i].empty() || text.find(separators[i]) != std::string_view::npos) {
      separator = separators[i];
      rest = separators.subspan(i + 1);
      break;
    }
  }
  std::vector<std::string_view> splits = splitViews(text, separator);
  if (rc.GlueSymbolRuns && splits.size() >= 2) splits = mergeSplitsUntilValid(splits, rc.LenFunc);
  std::string_view joinSep = separator;
  if (rc.KeepSeparator) {
    // Every split after the first follows its separator in the text.
    for (size_t i = 1; i < splits.size(); ++i) {
      splits[i] = std::string_view(splits[i].data() - separator.size(), splits[i].size() + separator.size());
    }
    joinSep = {};
  }
  const MergeRules rules{rc.TrimWhiteSpace, rc.WarnLongChunk};
  // good holds a run of neighbouring splits, so a document is the stretch of text they cover.
  std::vector<std::string_view> good;
  auto flush = [&] {
    if (good.empty()) return;
    packSplits(good, joinSep, rc.ChunkSize, rc.ChunkOverlap, rc.LenFunc, rules,
               [&](size_t first, size_t last) { return spanOf(good[first], good[last - 1]); }, out);
    good.clear();
  };
  for (const std::string_view split : splits) {
    if (rc.LenFunc(split) < rc.ChunkSize) {
      good.push_back(split);
      continue;
    }
    flush();
    if (!rest.empty()) {
      splitTextInto(rc, split, rc.RecurseWithAll ? separators : rest, out);
    } else {
      out.emplace_back(split);
    }
  }
  flush();
}

}  // namespace

std::vector<std::string> SplitBySeparator(std::string_view text, std::string_view separator) {
  const std::vector<std::string_view> views = splitViews(text, separator);
  return {views.begin(), views.end()};
}

std::string joinDocs(const std::vector<std::string>& docs, std::string_view separator, bool trimWhiteSpace) {
  std::string text;
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(docs[i]);
  }
  return std::string(trimDoc(text, trimWhiteSpace));
}

std::vector<std::string> mergeSplits(const std::vector<std::string>& splits, std::string_view separator, int chunkSize,
                                     int chunkOverlap, const LengthFunc& lenFunc, MergeRules rules) {
  std::vector<std::string> docs;
  auto join = [&](size_t first, size_t last) {
    std::string text;
    for (size_t i = first; i < last; ++i) {
      if (i > first) text.append(separator);
      text.append(splits[i]);
    }
    return text;
  };
  packSplits(splits, separator, chunkSize, chunkOverlap, lenFunc, rules, join, docs);
  return docs;
}

base::Result<std::vector<std::string>> RecursiveCharacter::SplitText(std::string_view text,
                                                                     const std::vector<std::string>& separators) const {
  std::vector<std::string> out;
  splitTextInto(*this, text, separators, out);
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
