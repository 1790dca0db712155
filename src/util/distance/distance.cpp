#include "util/distance/distance.h"

#include <algorithm>

#include "util/text_diff.h"

namespace kemor::util::distance {

inline const char* kReplace = "替换";
inline const char* kDelete = "删除";
inline const char* kInsert = "插入";

std::tuple<int, int, int> CalculateWordLevenshtein(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t n = a.size(), m = b.size();
  size_t pre = 0;
  while (pre < n && pre < m && a[pre] == b[pre]) ++pre;
  size_t suf = 0;
  while (suf < n - pre && suf < m - pre && a[n - 1 - suf] == b[m - 1 - suf]) ++suf;
  size_t la = n - pre - suf, lb = m - pre - suf;
  if (la == 0) return {static_cast<int>(lb), static_cast<int>(pre), static_cast<int>(suf)};
  if (lb == 0) return {static_cast<int>(la), static_cast<int>(pre), static_cast<int>(suf)};
  // One row over the shorter remainder.
  const std::string* longer = &a[pre];
  const std::string* shorter = &b[pre];
  size_t ll = la, ls = lb;
  if (ls > ll) {
    std::swap(longer, shorter);
    std::swap(ll, ls);
  }
  std::vector<int> row(ls + 1);
  for (size_t j = 0; j <= ls; ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= ll; ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= ls; ++j) {
      int up = row[j];
      int cost = longer[i - 1] == shorter[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return {row[ls], static_cast<int>(pre), static_cast<int>(suf)};
}

std::pair<int, std::vector<Operation>> EditDistanceCalculator::CalculateEditDistanceWithOperations(
    const std::string& str1, const std::string& str2) const {
  std::u32string a = textdiff::DecodeUtf8(str1), b = textdiff::DecodeUtf8(str2);
  size_t n = a.size(), m = b.size();
  std::vector<int> dp((n + 1) * (m + 1));
  auto at = [&](size_t i, size_t j) -> int& { return dp[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) at(0, j) = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      if (a[i - 1] == b[j - 1]) at(i, j) = at(i - 1, j - 1);
      else at(i, j) = 1 + std::min({at(i - 1, j), at(i, j - 1), at(i - 1, j - 1)});
    }
  }
  std::vector<Operation> ops;
  size_t i = n, j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      --i;
      --j;
    } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
      ops.push_back({kReplace, static_cast<int>(i - 1), a[i - 1], b[j - 1]});
      --i;
      --j;
    } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
      ops.push_back({kDelete, static_cast<int>(i - 1), a[i - 1], 0});
      --i;
    } else if (j > 0 && at(i, j) == at(i, j - 1) + 1) {
      ops.push_back({kInsert, static_cast<int>(i), 0, b[j - 1]});
      --j;
    } else {
      break;  // cannot happen with a consistent table
    }
  }
  std::reverse(ops.begin(), ops.end());
  return {at(n, m), ops};
}

std::vector<Difference> EditDistanceCalculator::FindDifferences(const std::string& str1, const std::string& str2) const {
  auto [dist, ops] = CalculateEditDistanceWithOperations(str1, str2);
  std::vector<Difference> out;
  bool open = false;
  std::u32string src, tgt;
  int anchor = 0;
  auto close = [&] {
    if (!open) return;
    out.push_back({textdiff::EncodeUtf8(src), textdiff::EncodeUtf8(tgt), anchor});
    src.clear();
    tgt.clear();
    open = false;
  };
  for (const auto& op : ops) {
    if (open && op.Position != anchor + 1) {
      // Insertions at the run's end point share its anchor + 1.
      close();
    }
    open = true;
    if (op.Type == kDelete) {
      anchor = op.Position;
      src += op.OldChar;
    } else if (op.Type == kInsert) {
      anchor = op.Position - 1;
      tgt += op.NewChar;
    } else {
      anchor = op.Position;
      src += op.OldChar;
      tgt += op.NewChar;
    }
  }
  close();
  return out;
}

bool EditDistanceCalculator::isPureChineseChar(char32_t r) { return r >= 0x4E00 && r <= 0x9FFF; }

bool EditDistanceCalculator::isChineseChar(char32_t r) {
  static const std::pair<char32_t, char32_t> kRanges[] = {
      {0x4E00, 0x9FFF},   {0x20, 0x20},       {0x3000, 0x303F},   {0xFF00, 0xFFEF},   {0x21, 0x2F},
      {0x3A, 0x40},       {0x5B, 0x60},       {0x7B, 0x7E},       {0x2190, 0x21FF},   {0x2300, 0x23FF},
      {0x25A0, 0x25FF},   {0x2600, 0x26FF},   {0x2700, 0x27BF},   {0x2B00, 0x2BFF},   {0x1F300, 0x1F5FF},
      {0x1F600, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA00, 0x1FA6F}};
  for (auto [lo, hi] : kRanges) {
    if (r >= lo && r <= hi) return true;
  }
  return false;
}

bool EditDistanceCalculator::IsAllChineseText(const std::string& text) const {
  if (text.empty()) return false;
  std::string u = UnescapeUnicode(text);
  if (u != text && IsAllChineseText(u)) return true;
  for (char32_t c : textdiff::DecodeUtf8(text)) {
    if (!isChineseChar(c)) return false;
  }
  return true;
}

bool EditDistanceCalculator::ContainPureChineseText(const std::string& text) const {
  if (text.empty()) return false;
  std::string u = UnescapeUnicode(text);
  if (u != text && ContainPureChineseText(u)) return true;
  for (char32_t c : textdiff::DecodeUtf8(text)) {
    if (isPureChineseChar(c)) return true;
  }
  return false;
}

}  // namespace kemor::util::distance
