#include "chat/service/apply_text.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "util/text_diff.h"
#include "util/file_io.h"
#include "util/utf8.h"

namespace kemor::chat::service {

namespace apply_text {

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 1;
    char32_t r = static_cast<unsigned char>(s[i]) < 0x80 ? static_cast<unsigned char>(s[i]) : ::kemor::util::DecodeRune(s, i, len);
    if (!IsSpaceRune(r)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!IsSpaceRune(c)) break;
      --end;
      continue;
    }
    // Step back to the first byte of the character that ends here.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t len = 1;
    char32_t r = ::kemor::util::DecodeRune(s, start, len);
    if (start + len != end || !IsSpaceRune(r)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::vector<std::string> SplitLines(std::string_view s) { return ::kemor::util::SplitLines(s); }

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool IsBlank(std::string_view s) { return TrimLeft(s).empty(); }

std::string_view LeadingSpace(std::string_view line) {
  std::string_view rest = TrimLeft(line);
  if (rest.empty()) return {};
  return line.substr(0, line.size() - rest.size());
}

std::string JoinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
  if (from > to || to > lines.size()) throw std::out_of_range(fmt::format("slice bounds out of range [{}:{}] with length {}", from, to, lines.size()));
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) { return JoinLines(lines, 0, lines.size()); }

int CharLevenshtein(std::string_view as, std::string_view bs) {
  std::u32string a = ::kemor::util::textdiff::DecodeUtf8(as), b = ::kemor::util::textdiff::DecodeUtf8(bs);
  size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  std::u32string_view x(a.data() + pre, a.size() - pre - suf), y(b.data() + pre, b.size() - pre - suf);
  if (x.size() < y.size()) std::swap(x, y);
  if (y.empty()) return static_cast<int>(x.size());
  std::vector<int> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= x.size(); ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= y.size(); ++j) {
      int up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[y.size()];
}

bool ChanceHit(int64_t percent) {
  std::mt19937_64 gen(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int64_t> draw(0, 99);
  return draw(gen) < percent;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out += to;
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

const std::string& LineAt(const std::vector<std::string>& lines, int64_t idx) {
  if (idx < 0 || static_cast<uint64_t>(idx) >= lines.size()) {
    throw std::out_of_range(fmt::format("index out of range [{}] with length {}", idx, lines.size()));
  }
  return lines[static_cast<size_t>(idx)];
}

}  // namespace apply_text


namespace {

// Trimmed lines, each followed by "\n", concatenated.
std::string trimmedLinesText(const std::string& text) {
  std::string out;
  for (const auto& line : apply_text::SplitLines(text)) {
    out += apply_text::Trim(line);
    out += '\n';
  }
  return out;
}

// Lines with "... existing code ..." dropped; the rest without a deletion prefix, trimmed, each + "\n".
std::string mergedSimilarityText(const std::string& text) {
  std::string out;
  for (const auto& line : apply_text::SplitLines(text)) {
    if (apply_text::Contains(line, kExistingCodeMarker)) continue;
    out += apply_text::Trim(removeDeltaPrefixLine(line));
    out += '\n';
  }
  return out;
}

}  // namespace

// True when the line is an elision comment: "// " or "# " right before the marker, only white space
// before the comment.
bool isElisionLine(std::string_view line) {
  size_t p = line.find(kExistingCodeMarker);
  if (p == std::string_view::npos) return false;
  for (std::string_view prefix : {std::string_view("// "), std::string_view("# ")}) {
    if (p >= prefix.size() && line.substr(p - prefix.size(), prefix.size()) == prefix &&
        apply_text::IsBlank(line.substr(0, p - prefix.size()))) {
      return true;
    }
  }
  return false;
}

std::string TransLF(const std::string& content, const std::string& fromLF, const std::string& toLF,
                    const std::string& preContent, const std::string& kind) {
  if (kind == "0") return apply_text::ReplaceAll(content, fromLF, toLF);
  if (kind == "1") {
    if (apply_text::Contains(preContent, toLF) && !apply_text::Contains(content, toLF)) return apply_text::ReplaceAll(content, fromLF, toLF);
    return content;
  }
  return content;
}

std::string removeSideSpaceLine(const std::string& content) {
  std::string out;
  bool started = false;
  for (const auto& line : apply_text::SplitLines(content)) {
    if (!started && apply_text::IsBlank(line)) continue;
    started = true;
    out += line;
    out += '\n';
  }
  out.resize(apply_text::TrimRight(out).size());
  return out;
}

double calLevensheinSimilarity(const std::string& text1, const std::string& text2) {
  std::string a = trimmedLinesText(text1), b = trimmedLinesText(text2);
  size_t m = std::max(::kemor::util::RuneCount(a), ::kemor::util::RuneCount(b));
  if (m == 0) return 1;
  return 1.0 - static_cast<double>(apply_text::CharLevenshtein(a, b)) / static_cast<double>(m);
}

double calSameSimiliarity(const std::string& text1, const std::string& text2) {
  auto lines = apply_text::SplitLines(text2);
  int count = 0;
  for (const auto& line : lines) {
    std::string_view t = apply_text::Trim(line);
    if (apply_text::HasPrefix(t, "*") || apply_text::HasPrefix(t, "//") || apply_text::HasPrefix(t, "#") || apply_text::HasPrefix(t, "/*") || apply_text::HasPrefix(t, "<!")) {
      continue;
    }
    if (t.size() <= 3) continue;
    if (apply_text::Contains(text1, t)) ++count;
  }
  return static_cast<double>(count) / static_cast<double>(lines.size());
}

double calMergedSimilarity(const std::string& text1, const std::string& text2) {
  std::string r1 = mergedSimilarityText(text1), r2 = mergedSimilarityText(text2);
  return calLevensheinSimilarity(r1, r2) + 2 * calSameSimiliarity(r1, r2);
}

bool matchLine(const std::string& line1, const std::string& line2) {
  bool blank1 = apply_text::IsBlank(line1), blank2 = apply_text::IsBlank(line2);
  if (blank1) return blank2;
  if (blank2) return false;
  if (line1 == line2 || apply_text::HasPrefix(line1, line2) || apply_text::HasPrefix(line2, line1)) return true;
  return calLevensheinSimilarity(line1, line2) >= 0.9;
}

std::pair<bool, bool> compareBlockContainsEquals(const std::string& block1, const std::string& block2) {
  auto l1 = apply_text::SplitLines(apply_text::Trim(block1)), l2 = apply_text::SplitLines(apply_text::Trim(block2));
  size_t n = std::min(l1.size(), l2.size());
  for (size_t i = 0; i < n; ++i) {
    if (!matchLine(l1[i], l2[i])) return {false, false};
  }
  return {true, l1.size() == l2.size()};
}

std::string removeCommentLineBlock(const std::string& content) {
  return _removeCommentLineBlock(_removeCommentLineBlock(content, kDeletedMarker), kDeletedMarkerZh);
}

std::string _removeCommentLineBlock(const std::string& content, std::string_view target) {
  if (!apply_text::Contains(content, target)) return content;
  std::string out;
  bool blockMode = false;
  for (const auto& line : apply_text::SplitLines(content)) {
    std::string_view p = apply_text::Trim(line);
    size_t i = p.find(target);
    bool deletion = false;
    if (i != std::string_view::npos && i >= 3 && p.substr(i - 3, 3) == "// ") {
      std::string_view after = apply_text::Trim(p.substr(i + target.size()));
      if (apply_text::HasPrefix(after, "/*")) {
        blockMode = true;
      } else if (after.size() >= 2 && apply_text::HasPrefix(after, "*/")) {
        blockMode = false;
      }
      deletion = i == 3;
    } else if (i == 2 && apply_text::HasPrefix(p, "# ")) {
      deletion = true;
    }
    if (deletion) continue;
    if (blockMode && apply_text::HasPrefix(p, "//")) {
      std::string_view rest = apply_text::Trim(p.substr(2));
      if (rest.size() >= 2 && apply_text::HasPrefix(rest, "*/")) blockMode = false;
      continue;
    }
    out += line;
    out += '\n';
    blockMode = false;
  }
  return out;
}

std::string removeDeltaPrefixLine(const std::string& line) {
  return _removeDeltaPrefixLine(_removeDeltaPrefixLine(line, kDeletedMarker), kDeletedMarkerZh);
}

std::string _removeDeltaPrefixLine(const std::string& line, std::string_view target) {
  std::string_view t = apply_text::Trim(line);
  std::string w(target);
  if (apply_text::HasPrefix(t, "# " + w) || apply_text::HasPrefix(t, "#" + w) || apply_text::HasPrefix(t, "// " + w) || apply_text::HasPrefix(t, "//" + w)) {
    return line.substr(line.find(target) + target.size());
  }
  return line;
}

std::string fixRemoveCommentLineBlock(const std::string& content, std::string_view source, std::string_view target) {
  if (!apply_text::Contains(content, source)) return content;
  std::string s(source);
  std::string out;
  for (auto line : apply_text::SplitLines(content)) {
    std::string_view t = apply_text::Trim(line);
    if (apply_text::HasPrefix(t, "// " + s) || apply_text::HasPrefix(t, "# " + s)) {
      line.replace(line.find(source), source.size(), target);
    }
    out += line;
    out += '\n';
  }
  return out;
}

std::string adjustApplyContent(const std::string& /*originalContent*/, const std::string& /*modificationCode*/,
                               const std::string& targetCode) {
  std::string kept;
  for (const auto& line : apply_text::SplitLines(targetCode)) {
    if (isElisionLine(line)) continue;
    kept += line;
    kept += '\n';
  }
  std::string out = removeCommentLineBlock(kept);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string getMinIndent(const std::vector<std::string>& lines) {
  std::string_view best;
  bool found = false;
  for (const auto& line : lines) {
    if (apply_text::IsBlank(line)) continue;
    std::string_view lead = apply_text::LeadingSpace(line);
    if (!found || lead.size() < best.size()) {
      best = lead;
      found = true;
    }
  }
  return std::string(best);
}

}  // namespace kemor::chat::service
