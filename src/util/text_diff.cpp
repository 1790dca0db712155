#include "util/text_diff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

#include <re2/re2.h>

#include "base/strings.h"

namespace kemor::util {
namespace textdiff {

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) {
      out.push_back(s.substr(i) + "\n");
      return out;
    }
    out.push_back(s.substr(i, j - i + 1));
    i = j + 1;
  }
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  size_t i = 0, n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      char32_t v = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
               (p[i + 3] & 0xC0) == 0x80) {
      char32_t v = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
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
  return out;
}

namespace {

struct Matcher {
  const std::vector<std::string>& a;
  const std::vector<std::string>& b;
  std::unordered_map<std::string_view, std::vector<int>> b2j;
  std::vector<int> j2len, newj2len;
  std::vector<int> touched, newTouched;

  Matcher(const std::vector<std::string>& a_, const std::vector<std::string>& b_) : a(a_), b(b_) {
    for (int i = 0; i < static_cast<int>(b.size()); ++i) b2j[b[static_cast<size_t>(i)]].push_back(i);
    size_t n = b.size();
    if (n >= 200) {
      size_t ntest = n / 100 + 1;
      for (auto it = b2j.begin(); it != b2j.end();) {
        if (it->second.size() > ntest) it = b2j.erase(it);
        else ++it;
      }
    }
    j2len.assign(b.size() + 1, 0);
    newj2len.assign(b.size() + 1, 0);
  }

  std::tuple<int, int, int> Longest(int alo, int ahi, int blo, int bhi) {
    int besti = alo, bestj = blo, bestsize = 0;
    touched.clear();
    for (int i = alo; i < ahi; ++i) {
      newTouched.clear();
      auto it = b2j.find(a[static_cast<size_t>(i)]);
      if (it != b2j.end()) {
        for (int j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          int k = j2len[static_cast<size_t>(j)] + 1;  // j2len[j] holds the run ending at j-1
          newj2len[static_cast<size_t>(j) + 1] = k;
          newTouched.push_back(j + 1);
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      for (int t : touched) j2len[static_cast<size_t>(t)] = 0;
      for (int t : newTouched) {
        j2len[static_cast<size_t>(t)] = newj2len[static_cast<size_t>(t)];
        newj2len[static_cast<size_t>(t)] = 0;
      }
      std::swap(touched, newTouched);
    }
    for (int t : touched) j2len[static_cast<size_t>(t)] = 0;
    while (besti > alo && bestj > blo && a[static_cast<size_t>(besti - 1)] == b[static_cast<size_t>(bestj - 1)]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a[static_cast<size_t>(besti + bestsize)] == b[static_cast<size_t>(bestj + bestsize)]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  std::vector<std::tuple<int, int, int>> MatchingBlocks() {
    int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
    std::vector<std::array<int, 4>> queue = {{0, la, 0, lb}};
    std::vector<std::tuple<int, int, int>> m;
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      auto [i, j, k] = Longest(alo, ahi, blo, bhi);
      if (k) {
        m.emplace_back(i, j, k);
        if (alo < i && blo < j) queue.push_back({alo, i, blo, j});
        if (i + k < ahi && j + k < bhi) queue.push_back({i + k, ahi, j + k, bhi});
      }
    }
    std::sort(m.begin(), m.end());
    std::vector<std::tuple<int, int, int>> out;
    int i1 = 0, j1 = 0, k1 = 0;
    for (auto [i2, j2, k2] : m) {
      if (i1 + k1 == i2 && j1 + k1 == j2) {
        k1 += k2;
      } else {
        if (k1) out.emplace_back(i1, j1, k1);
        i1 = i2;
        j1 = j2;
        k1 = k2;
      }
    }
    if (k1) out.emplace_back(i1, j1, k1);
    out.emplace_back(la, lb, 0);
    return out;
  }
};

}  // namespace

std::vector<OpCode> LineOpCodes(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  Matcher m(a, b);
  std::vector<OpCode> out;
  int i = 0, j = 0;
  for (auto [ai, bj, size] : m.MatchingBlocks()) {
    char tag = 0;
    if (i < ai && j < bj) tag = 'r';
    else if (i < ai) tag = 'd';
    else if (j < bj) tag = 'i';
    if (tag) out.push_back({tag, i, ai, j, bj});
    i = ai + size;
    j = bj + size;
    if (size) out.push_back({'e', ai, i, bj, j});
  }
  return out;
}

std::vector<std::pair<int, std::string>> CharDiff(const std::string& as, const std::string& bs) {
  std::u32string a = DecodeUtf8(as), b = DecodeUtf8(bs);
  std::vector<std::pair<int, std::u32string>> pieces;
  auto add = [&](int op, std::u32string_view s) {
    if (s.empty()) return;
    if (!pieces.empty() && pieces.back().first == op) pieces.back().second += s;
    else pieces.emplace_back(op, std::u32string(s));
  };
  size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  std::u32string_view A(a.data() + pre, a.size() - pre - suf), B(b.data() + pre, b.size() - pre - suf);
  add(0, std::u32string_view(a.data(), pre));
  int n = static_cast<int>(A.size()), m = static_cast<int>(B.size());
  if (n == 0 || m == 0 || static_cast<long>(n) + m > 20000) {
    add(-1, A);
    add(1, B);
  } else {
    // Myers' greedy algorithm with saved frontiers for the path back.
    int max = n + m, off = max;
    std::vector<int> v(static_cast<size_t>(2 * max + 2), 0);
    std::vector<std::vector<int>> trace;
    int dEnd = 0;
    for (int d = 0; d <= max; ++d) {
      trace.push_back(v);
      bool done = false;
      for (int k = -d; k <= d; k += 2) {
        int x = (k == -d || (k != d && v[static_cast<size_t>(off + k - 1)] < v[static_cast<size_t>(off + k + 1)]))
                    ? v[static_cast<size_t>(off + k + 1)]
                    : v[static_cast<size_t>(off + k - 1)] + 1;
        int y = x - k;
        while (x < n && y < m && A[static_cast<size_t>(x)] == B[static_cast<size_t>(y)]) {
          ++x;
          ++y;
        }
        v[static_cast<size_t>(off + k)] = x;
        if (x >= n && y >= m) {
          done = true;
          break;
        }
      }
      if (done) {
        dEnd = d;
        break;
      }
    }
    std::vector<std::pair<int, std::u32string>> rev;
    int x = n, y = m;
    for (int d = dEnd; d > 0; --d) {
      const auto& pv = trace[static_cast<size_t>(d)];
      int k = x - y;
      int prevK = (k == -d || (k != d && pv[static_cast<size_t>(off + k - 1)] < pv[static_cast<size_t>(off + k + 1)])) ? k + 1 : k - 1;
      int prevX = pv[static_cast<size_t>(off + prevK)];
      int prevY = prevX - prevK;
      std::u32string eq;
      while (x > prevX && y > prevY) {
        eq.insert(eq.begin(), A[static_cast<size_t>(x - 1)]);
        --x;
        --y;
      }
      if (!eq.empty()) rev.emplace_back(0, eq);
      if (x == prevX) rev.emplace_back(1, std::u32string(1, B[static_cast<size_t>(prevY)]));
      else rev.emplace_back(-1, std::u32string(1, A[static_cast<size_t>(prevX)]));
      x = prevX;
      y = prevY;
    }
    if (x > 0) rev.emplace_back(0, std::u32string(A.substr(0, static_cast<size_t>(x))));
    std::reverse(rev.begin(), rev.end());
    // Within a run of changes, deletions come before insertions.
    for (size_t i = 0; i < rev.size();) {
      if (rev[i].first == 0) {
        add(0, rev[i].second);
        ++i;
        continue;
      }
      std::u32string del, ins;
      while (i < rev.size() && rev[i].first != 0) {
        (rev[i].first < 0 ? del : ins) += rev[i].second;
        ++i;
      }
      add(-1, del);
      add(1, ins);
    }
  }
  add(0, std::u32string_view(a.data() + a.size() - suf, suf));
  std::vector<std::pair<int, std::string>> out;
  for (auto& [op, s] : pieces) out.emplace_back(op, EncodeUtf8(s));
  return out;
}

}  // namespace textdiff

namespace {
using textdiff::OpCode;
using textdiff::SplitLines;

int TrimmedLen(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return static_cast<int>(e - b);
}

std::vector<std::string> SplitNoKeep(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

std::string RangeUnified(int start, int stop) {
  int beginning = start + 1, length = stop - start;
  if (length == 1) return std::to_string(beginning);
  if (length == 0) --beginning;
  return fmt::format("{},{}", beginning, length);
}
}  // namespace

DiffStats ComputeDiff(const std::string& oldText, const std::string& newText) {
  DiffStats d;
  if (oldText.empty()) {
    d.addLines = SplitNoKeep(newText);
    d.addCounts = static_cast<int>(d.addLines.size());
    for (const auto& l : d.addLines) d.addChars += TrimmedLen(l);
    return d;
  }
  if (newText.empty()) {
    d.delLines = SplitNoKeep(oldText);
    d.delCounts = static_cast<int>(d.delLines.size());
    for (const auto& l : d.delLines) d.delChars += TrimmedLen(l);
    return d;
  }
  auto a = SplitLines(oldText), b = SplitLines(newText);
  for (const auto& op : textdiff::LineOpCodes(a, b)) {
    int oldChars = 0, newChars = 0;
    for (int i = op.i1; i < op.i2; ++i) oldChars += TrimmedLen(a[static_cast<size_t>(i)]);
    for (int j = op.j1; j < op.j2; ++j) newChars += TrimmedLen(b[static_cast<size_t>(j)]);
    int na = op.i2 - op.i1, nb = op.j2 - op.j1;
    switch (op.tag) {
      case 'i':
        d.addLines.insert(d.addLines.end(), b.begin() + op.j1, b.begin() + op.j2);
        d.addCounts += nb;
        d.addChars += newChars;
        break;
      case 'd':
        d.delLines.insert(d.delLines.end(), a.begin() + op.i1, a.begin() + op.i2);
        d.delCounts += na;
        d.delChars += oldChars;
        break;
      case 'r':
        d.addLines.insert(d.addLines.end(), b.begin() + op.j1, b.begin() + op.j2);
        d.delLines.insert(d.delLines.end(), a.begin() + op.i1, a.begin() + op.i2);
        if (nb < na) {
          d.delCounts += na - nb;
          d.modCounts += nb;
        } else {
          d.addCounts += nb - na;
          d.modCounts += na;
        }
        if (newChars > oldChars) d.addChars += newChars - oldChars;
        else d.delChars += oldChars - newChars;
        break;
      default: break;
    }
  }
  return d;
}

base::Result<std::string> GetDiff(const std::string& oldText, const std::string& newText) {
  auto a = SplitLines(oldText), b = SplitLines(newText);
  auto codes = textdiff::LineOpCodes(a, b);
  const int n = 3;
  if (codes.empty()) codes.push_back({'e', 0, 1, 0, 1});
  if (codes.front().tag == 'e') {
    auto& c = codes.front();
    c.i1 = std::max(c.i1, c.i2 - n);
    c.j1 = std::max(c.j1, c.j2 - n);
  }
  if (codes.back().tag == 'e') {
    auto& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }
  std::vector<std::vector<OpCode>> groups;
  std::vector<OpCode> group;
  for (auto c : codes) {
    if (c.tag == 'e' && c.i2 - c.i1 > 2 * n) {
      group.push_back({'e', c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
      groups.push_back(group);
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 - n);
    }
    group.push_back(c);
  }
  if (!group.empty() && !(group.size() == 1 && group[0].tag == 'e')) groups.push_back(group);
  std::string out;
  for (const auto& g : groups) {
    if (out.empty()) out = "--- Original\n+++ Modified\n";
    out += fmt::format("@@ -{} +{} @@\n", RangeUnified(g.front().i1, g.back().i2), RangeUnified(g.front().j1, g.back().j2));
    for (const auto& c : g) {
      if (c.tag == 'e') {
        for (int i = c.i1; i < c.i2; ++i) out += " " + a[static_cast<size_t>(i)];
        continue;
      }
      if (c.tag == 'r' || c.tag == 'd') {
        for (int i = c.i1; i < c.i2; ++i) out += "-" + a[static_cast<size_t>(i)];
      }
      if (c.tag == 'r' || c.tag == 'i') {
        for (int j = c.j1; j < c.j2; ++j) out += "+" + b[static_cast<size_t>(j)];
      }
    }
  }
  return out;
}

base::Result<std::vector<std::string>> GetDeletedLines(const std::string& oldText, const std::string& newText) {
  auto d = GetDiff(oldText, newText);
  if (!d) return std::unexpected(d.error());
  std::vector<std::string> blocks;
  std::string open;
  bool isOpen = false;
  for (const auto& line : SplitNoKeep(*d)) {
    if (line.rfind("---", 0) == 0) continue;
    if (!line.empty() && line[0] == '-') {
      open += line.substr(1) + "\n";
      isOpen = true;
    } else if (isOpen) {
      blocks.push_back(open);
      open.clear();
      isOpen = false;
    }
  }
  if (isOpen) blocks.push_back(open);
  return blocks;
}

base::Result<std::string> GetDiffWithLineOffset(const std::string& oldText, const std::string& newText, int startLine) {
  auto d = GetDiff(oldText, newText);
  if (!d) return base::Fail(d.error().Wrap("failed to generate diff patch"));
  static const RE2 full(R"(^@@ -(\d+),(\d+) \+(\d+),(\d+) @@(.*)$)");
  static const RE2 loose(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(.*)$)");
  std::vector<std::string> out;
  for (const auto& line : SplitNoKeep(*d)) {
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) continue;
    int a = 0, c = 0;
    std::string b, dd, r;
    if (RE2::FullMatch(line, full, &a, &b, &c, &dd, &r) || RE2::FullMatch(line, loose, &a, &b, &c, &dd, &r)) {
      out.push_back(fmt::format("@@ -{},{} +{},{} @@{}", a + startLine, b.empty() ? "1" : b, c + startLine,
                                dd.empty() ? "1" : dd, r));
      continue;
    }
    out.push_back(line);
  }
  std::string s;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) s += '\n';
    s += out[i];
  }
  return s;
}

bool IsWhitespaceChange(const std::string& oldText, const std::string& newText) {
  auto strip = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ') o += c;
    }
    return o;
  };
  return strip(oldText) == strip(newText);
}

base::Result<std::vector<LineFragment>> ComputeLineDiff(const std::string& oldText, const std::string& newText) {
  auto a = SplitLines(oldText), b = SplitLines(newText);
  std::vector<int> offA(a.size() + 1, 0), offB(b.size() + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) offA[i + 1] = offA[i] + static_cast<int>(a[i].size());
  for (size_t j = 0; j < b.size(); ++j) offB[j + 1] = offB[j] + static_cast<int>(b[j].size());
  std::vector<LineFragment> out;
  for (const auto& op : textdiff::LineOpCodes(a, b)) {
    if (op.tag == 'e') continue;
    LineFragment f;
    f.StartLine1 = op.i1;
    f.EndLine1 = op.i2;
    f.StartLine2 = op.j1;
    f.EndLine2 = op.j2;
    f.StartOffset1 = offA[static_cast<size_t>(op.i1)];
    f.EndOffset1 = offA[static_cast<size_t>(op.i2)];
    f.StartOffset2 = offB[static_cast<size_t>(op.j1)];
    f.EndOffset2 = offB[static_cast<size_t>(op.j2)];
    if (op.i2 > op.i1 && op.j2 > op.j1) {
      std::string oldBlock;
      for (int i = op.i1; i < op.i2; ++i) oldBlock += a[static_cast<size_t>(i)];
      std::string newBlock;
      for (int j = op.j1; j < op.j2; ++j) newBlock += b[static_cast<size_t>(j)];
      int p1 = 0, p2 = 0;
      for (const auto& [kind, text] : textdiff::CharDiff(oldBlock, newBlock)) {
        int len = static_cast<int>(text.size());
        if (kind == 0) {
          p1 += len;
          p2 += len;
        } else if (kind < 0) {
          f.InnerFragments.push_back({f.StartOffset1 + p1, f.StartOffset1 + p1 + len, f.StartOffset2 + p2, f.StartOffset2 + p2});
          p1 += len;
        } else {
          f.InnerFragments.push_back({f.StartOffset1 + p1, f.StartOffset1 + p1, f.StartOffset2 + p2, f.StartOffset2 + p2 + len});
          p2 += len;
        }
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string ConvertFileChangesToDiffString(const std::vector<FileChangeInfo>& fileChanges) {
  if (fileChanges.empty()) return "";
  constexpr size_t kMax = 4096;
  const std::string marker = "... (truncated due to size limit)\n";
  std::string text = "## Current Git Changes\n\n";
  for (const auto& c : fileChanges) {
    if (text.size() > kMax) {
      text += marker;
      break;
    }
    std::string header = fmt::format("### File: {} ({})\n", c.FilePath, c.EditMode);
    if (text.size() + header.size() > kMax) {
      text += marker;
      break;
    }
    text += header + "```diff\n";
    std::string body = GetDiff(c.OriginalContent, c.ModifiedContent).value_or("");
    if (text.size() + body.size() + 5 <= kMax) {
      text += body + "```\n\n";
      continue;
    }
    long room = 4075 - static_cast<long>(text.size());
    if (room > 0) text += body.substr(0, static_cast<size_t>(room)) + "... (truncated)\n";
    text += "```\n\n";
    break;
  }
  return text;
}

FullwidthHalfwidthComparator NewFullwidthHalfwidthComparator() {
  FullwidthHalfwidthComparator c;
  c.initMappings();
  return c;
}

void FullwidthHalfwidthComparator::initMappings() {
  auto put = [&](char32_t full, char32_t half) {
    fullwidthToHalfwidth[full] = half;
    halfwidthToFullwidth[half] = full;
  };
  for (char32_t i = 0; i < 10; ++i) put(0xFF10 + i, U'0' + i);
  for (char32_t i = 0; i < 26; ++i) {
    put(0xFF21 + i, U'A' + i);
    put(0xFF41 + i, U'a' + i);
  }
  const std::pair<char32_t, char32_t> punct[] = {
      {0x3000, U' '}, {0xFF01, U'!'}, {0xFF1F, U'?'}, {0xFF0C, U','}, {0x3002, U'.'}, {0xFF1B, U';'}, {0xFF1A, U':'},
      {0xFF08, U'('}, {0xFF09, U')'}, {0xFF3B, U'['}, {0xFF3D, U']'}, {0xFF5B, U'{'}, {0xFF5D, U'}'}, {0xFF20, U'@'},
      {0xFF03, U'#'}, {0xFF04, U'$'}, {0xFF05, U'%'}, {0xFF3E, U'^'}, {0xFF06, U'&'}, {0xFF0A, U'*'}, {0xFF0B, U'+'},
      {0xFF0D, U'-'}, {0xFF1D, U'='}, {0xFF3F, U'_'}, {0xFF5E, U'~'}, {0xFF40, U'`'}, {0xFF5C, U'|'}, {0xFF3C, U'\\'},
      {0xFF0F, U'/'}, {0x201C, U'"'}, {0x201D, U'"'}, {0x2018, U'\''}, {0x2019, U'\''}};
  for (auto [f, h] : punct) put(f, h);
}

std::pair<char32_t, bool> FullwidthHalfwidthComparator::ToHalfwidth(char32_t r) const {
  auto it = fullwidthToHalfwidth.find(r);
  if (it == fullwidthToHalfwidth.end()) return {r, false};
  return {it->second, true};
}

bool FullwidthHalfwidthComparator::IsFullwidthHalfwidthEqual(char32_t a, char32_t b) const {
  return ToHalfwidth(a).first == ToHalfwidth(b).first;
}

bool FullwidthHalfwidthComparator::IsStringFuzzyEqual(const std::string& s1, const std::string& s2) const {
  std::string u1 = UnescapeUnicode(s1), u2 = UnescapeUnicode(s2);
  if ((u1 != s1 || u2 != s2) && IsStringFuzzyEqual(u1, u2)) return true;
  auto noVs = [](const std::string& s) {
    std::u32string r;
    for (char32_t c : textdiff::DecodeUtf8(s)) {
      if (c < 0xFE00 || c > 0xFE0F) r += c;
    }
    return r;
  };
  if (noVs(s1) == noVs(s2)) return true;
  auto r1 = textdiff::DecodeUtf8(s1), r2 = textdiff::DecodeUtf8(s2);
  if (r1.size() != r2.size()) return false;
  for (size_t i = 0; i < r1.size(); ++i) {
    if (r1[i] != r2[i] && !IsFullwidthHalfwidthEqual(r1[i], r2[i])) return false;
  }
  return true;
}

std::string UnescapeUnicode(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'u' && s.size() - i >= 6) {
      bool hex = true;
      unsigned v = 0;
      for (size_t k = i + 2; k < i + 6; ++k) {
        char c = s[k];
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
          hex = false;
          break;
        }
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
      }
      if (hex) {
        out += textdiff::EncodeUtf8(std::u32string(1, static_cast<char32_t>(v)));
        i += 6;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

int LevenshteinDistance(const std::string& s1, const std::string& s2) {
  if (s1.empty()) return static_cast<int>(s2.size());
  if (s2.empty()) return static_cast<int>(s1.size());
  std::vector<int> prev(s2.size() + 1), cur(s2.size() + 1);
  for (size_t j = 0; j <= s2.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= s1.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= s2.size(); ++j) {
      int cost = s1[i - 1] == s2[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[s2.size()];
}

namespace {
const std::vector<std::string>& ValidCommitTags() {
  static const std::vector<std::string> k = {"feature_addition", "bug_fix", "performance_optimization", "refactoring",
                                             "documentation", "testing", "configuration", "ui_ux", "security",
                                             "maintenance", "api_changes", "database", "infrastructure",
                                             "accessibility", "internationalization"};
  return k;
}
}  // namespace

std::string FindClosestCommitTag(const std::string& invalidTag) {
  if (invalidTag.empty()) return "maintenance";
  std::string t(base::TrimSpace(invalidTag));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string best;
  int bestD = -1;
  for (const auto& v : ValidCommitTags()) {
    int d = LevenshteinDistance(t, v);
    if (bestD < 0 || d < bestD) {
      bestD = d;
      best = v;
    }
  }
  return best;
}

std::vector<std::string> ValidateAndCorrectCommitTags(const std::vector<std::string>& tags) {
  if (tags.empty()) return {"maintenance"};
  std::vector<std::string> out;
  const auto& valid = ValidCommitTags();
  for (const auto& raw : tags) {
    std::string t(base::TrimSpace(raw));
    if (t.empty()) continue;
    if (std::find(valid.begin(), valid.end(), t) == valid.end()) t = FindClosestCommitTag(t);
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  if (out.empty()) return {"maintenance"};
  return out;
}

}  // namespace kemor::util
