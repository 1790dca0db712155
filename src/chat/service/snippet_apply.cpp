#include "chat/service/snippet_apply.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/strconv.h"
#include "chat/service/apply_text.h"
#include "chat/service/diff_apply_errors.h"
#include "chat/service/search_replace.h"
#include "common/logging/logging.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

namespace {

namespace sn_text = ::kemor::chat::service::apply_text;
namespace sn_log = ::kemor::common::logging;

constexpr std::string_view kSnippetOpen = "<修改片段>";
constexpr std::string_view kSnippetClose = "</修改片段>";
constexpr std::string_view kSnippetStartLine = "起始行号：";
constexpr std::string_view kSnippetEndLine = "结束行号：";
constexpr std::string_view kSnippetContent = "修改后片段";
constexpr std::string_view kParseApplyError = "Parse apply content error";
constexpr std::string_view kCodeFence = "```";
// Line numbers beyond this are clamped (no file has that many lines; keeps the arithmetic in range).
constexpr int64_t kMaxLineNo = int64_t{1} << 30;

ApplyResult wholeText(const std::string& text) { return {text, {text}, std::nullopt, ""}; }

std::string cutFinalNewline(const std::string& s) {
  if (!s.empty() && s.back() == '\n') return s.substr(0, s.size() - 1);
  return s;
}

int sizeOf(const std::vector<std::string>& v) { return static_cast<int>(v.size()); }

// The line is a prefix of the tag, or begins with it.
bool prefixEither(std::string_view line, std::string_view tag) {
  return sn_text::HasPrefix(tag, line) || sn_text::HasPrefix(line, tag);
}

// Lines with their deletion-comment prefix removed, each followed by "\n", concatenated.
std::string blockTextForScore(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

std::vector<std::string> withoutDeltaPrefix(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(removeDeltaPrefixLine(l));
  return out;
}

struct SnippetParse {
  std::vector<definition::ApplySnippet> snippets;
  bool failed = false;
};

}  // namespace

ApplyResult GetApplyFullContent(const std::string& originalContent, const std::string& applyContent,
                                const std::string& modificationCode, const std::string& version,
                                const std::string& requestId) {
  const std::string original = TransLF(originalContent, "\r\n", "\n", "", "0");
  const std::string modification = TransLF(modificationCode, "\r\n", "\n", "", "0");
  if (version == "0") return getApplyFullContentBySnippet(original, applyContent, modification, requestId);
  if (version == "1") return getApplyFullContentByFullCode(original, applyContent, modification, requestId);
  if (version == "2") return GetApplyFullContentBySearchReplace(original, applyContent, modification, requestId, false);
  if (version == "3") return wholeText(applyContent);
  if (version == "4") return wholeText(original);
  ApplyResult out = wholeText(original);
  out.err = base::Error("version error");
  out.errorMsg = "version error";
  return out;
}

ApplyResult getApplyFullContentByFullCode(const std::string& originalContent, const std::string& applyContent,
                                          const std::string& modificationCode, const std::string& /*requestId*/) {
  std::string answer = applyContent;
  bool endTagRemoved = false;
  constexpr std::string_view kBegin = "<tavish_code_begin>", kEnd = "</tavish_code_end>";
  if (size_t b = answer.find(kBegin); b != std::string::npos) {
    answer = answer.substr(b + kBegin.size());
    if (size_t e = answer.find(kEnd); e != std::string::npos) {
      answer.resize(e);
      endTagRemoved = true;
    }
  }
  const std::vector<std::string> lines = sn_text::SplitLines(answer);
  const int n = sizeOf(lines);
  int start = 0;
  for (int k = 0; k < std::min(5, n); ++k) {
    if (sn_text::HasPrefix(lines[k], "<tavish_code")) {
      start = k + 1;
      continue;
    }
    if (sn_text::HasPrefix(lines[k], kCodeFence)) {
      start = k + 1;
      break;
    }
  }
  int end = n;
  for (int k = n - 1; k >= std::max(n - 3, start); --k) {
    const std::string& line = lines[k];
    if (sn_text::IsBlank(line)) continue;
    if (!endTagRemoved && prefixEither(line, "</tavish_code>")) {
      end = k;
      continue;
    }
    if (prefixEither(line, kCodeFence)) {
      end = k;
      break;
    }
  }
  std::string content = adjustApplyContent(originalContent, modificationCode,
                                           sn_text::JoinLines(lines, static_cast<size_t>(start), static_cast<size_t>(end)));
  ApplyResult out;
  out.parts = sn_text::SplitLines(content);
  out.content = std::move(content);
  return out;
}

namespace {

// Reads the snippet segments of an answer; a start or end line that is not an integer fails the parse.
SnippetParse parseSnippetSegments(const std::string& applyContent) {
  SnippetParse out;
  size_t from = 0;
  while (true) {
    size_t open = applyContent.find(kSnippetOpen, from);
    if (open == std::string::npos) break;
    size_t close = applyContent.find(kSnippetClose, open + kSnippetOpen.size());
    if (close == std::string::npos) break;
    // The segment stops one byte short of the closing tag (normally the line break before it).
    const std::string segment = applyContent.substr(open, close - 1 - open);
    from = close + kSnippetClose.size();

    definition::ApplySnippet sn;
    bool inContent = false;
    std::string content;
    for (const auto& line : sn_text::SplitLines(segment)) {
      if (inContent) {
        content += line;
        content += '\n';
        continue;
      }
      const bool isStart = sn_text::HasPrefix(line, kSnippetStartLine);
      if (isStart || sn_text::HasPrefix(line, kSnippetEndLine)) {
        std::string_view rest = sn_text::Trim(std::string_view(line).substr(kSnippetStartLine.size()));
        std::optional<int64_t> v = base::ParseInt64(rest);
        if (!v) {
          if (isStart) {
            sn_log::Errorf("Parse start line error: {} ", line);
          } else {
            sn_log::Errorf("Parse end line error: {} ", line);
          }
          out.failed = true;
          return out;
        }
        (isStart ? sn.StartLine : sn.EndLine) = std::clamp(*v, -kMaxLineNo, kMaxLineNo);
      } else if (sn_text::HasPrefix(line, kSnippetContent)) {
        inContent = true;
      }
    }
    if (sn_text::HasPrefix(content, kCodeFence)) {
      size_t nl = content.find('\n');
      content = nl == std::string::npos ? std::string() : content.substr(nl + 1);
      if (sn_text::HasSuffix(content, "```\n")) content.resize(content.size() - 4);
    }
    sn.Content = removeSideSpaceLine(content);
    out.snippets.push_back(std::move(sn));
  }
  return out;
}

}  // namespace

ApplyResult getApplyFullContentBySnippet(const std::string& originalContent, const std::string& applyContent,
                                         const std::string& modificationCode, const std::string& requestId) {
  try {
    if (modificationCode.find(kExistingCodeMarker) == std::string::npos) return wholeText(modificationCode);
    std::vector<std::string> blocks = splitModificationCode(modificationCode);
    int expected = 0;

    SnippetParse parsed = parseSnippetSegments(applyContent);
    if (parsed.failed) {
      ApplyResult out = wholeText(originalContent);
      out.err = base::Error(std::string(kParseApplyError));
      out.errorMsg = std::string(kParseApplyError);
      return out;
    }
    definition::ApplySnippetSlice slice;
    for (auto& sn : parsed.snippets) {
      if (sn.StartLine < 0) continue;
      BlockMatch m = matchModificationBlock(blocks, sn.Content, expected);
      if (m.kind != 2) {
        // A snippet running past its block: keep the block's share when it is the block.
        const std::string b = cutFinalNewline(removeCommentLineBlock(m.block));
        const size_t k = sn_text::SplitLines(b).size();
        const std::vector<std::string> c = sn_text::SplitLines(removeCommentLineBlock(sn.Content));
        if (c.size() > k) {
          std::string head = sn_text::JoinLines(c, 0, k) + "\n";
          if (head == b || calLevensheinSimilarity(head, b) > 0.9) sn.Content = std::move(head);
        }
      }
      sn.Block = m.block;
      if (m.index == expected) ++expected;
      slice.items.push_back(std::move(sn));
    }
    slice.Sort();

    const std::vector<std::string> fileLines = sn_text::SplitLines(originalContent);
    const int64_t nF = static_cast<int64_t>(fileLines.size());
    ApplyResult out;
    int64_t pos = 0;
    for (const auto& stated : slice.items) {
      if (stated.StartLine == 0 && stated.EndLine == -1 && sn_text::IsBlank(stated.Content)) {
        return wholeText(modificationCode);
      }
      const definition::ApplySnippet sn = adjustStartEndNo(originalContent, stated);
      const int64_t start = sn.StartLine, end = sn.EndLine;
      // An insertion may sit just past the last line (appending); anything else there has nothing to replace.
      if (start > nF || (start == nF && end >= start)) continue;
      std::string unchanged;
      for (int64_t l = pos; l < start; ++l) {
        unchanged += sn_text::LineAt(fileLines, l);
        unchanged += '\n';
      }
      if (!unchanged.empty()) out.parts.push_back(std::move(unchanged));
      if (start < pos && end >= start) pos = start;
      std::string piece = adjustIndentation(sn.Content, fileLines, static_cast<int>(start), static_cast<int>(end));
      if (!sn_text::HasSuffix(piece, "\n")) piece += '\n';
      out.parts.push_back(std::move(piece));
      pos = std::max(pos, end >= start ? end + 1 : start);
    }
    for (const auto& p : out.parts) out.content += p;
    out.content += sn_text::JoinLines(fileLines, static_cast<size_t>(pos), fileLines.size());
    return out;
  } catch (...) {
    std::string cause;
    try {
      throw;
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
      cause = "unknown failure";
    }
    sn_log::Warn("getApplyFullContentBySnippet Recovered from panic: " + cause);
    DiffApplyErrorMap().Set(requestId, cause);
    return {};
  }
}

std::vector<std::string> splitModificationCode(const std::string& modificationCode) {
  std::vector<std::string> blocks;
  std::string current;
  for (const auto& line : sn_text::SplitLines(sn_text::Trim(modificationCode))) {
    if (line.find(kExistingCodeMarker) != std::string::npos) {
      if (!sn_text::IsBlank(current)) blocks.push_back(current);
      current.clear();
      continue;
    }
    current += line;
    current += '\n';
  }
  if (!sn_text::IsBlank(current)) blocks.push_back(current);
  return blocks;
}

BlockMatch matchModificationBlock(std::vector<std::string>& blocks, const std::string& partContent, int idx) {
  const int n = sizeOf(blocks);
  if (n == 0) return {};
  if (idx >= n) idx -= n;
  const std::string part = removeCommentLineBlock(partContent);
  int best = -1;
  double bestScore = 0;
  for (int k = 0; k < n; ++k) {
    const int b = (idx + k) % n;
    if (blocks[b].empty()) continue;
    const std::string block = removeCommentLineBlock(blocks[b]);
    auto [containsAll, equal] = compareBlockContainsEquals(block, part);
    if (equal) return {blocks[b], b, 2};
    if (!containsAll) continue;
    const double score = calLevensheinSimilarity(block, part);
    if (best < 0 || score > bestScore) {
      best = b;
      bestScore = score;
    }
  }
  const int chosen = best < 0 ? idx : best;
  std::string& slot = blocks.at(static_cast<size_t>(chosen));
  BlockMatch out{std::move(slot), chosen, best < 0 ? 0 : 1};
  slot.clear();
  return out;
}

definition::ApplySnippet adjustStartEndNo(const std::string& originCode, const definition::ApplySnippet& snippet) {
  const std::vector<std::string> F = sn_text::SplitLines(originCode);
  const std::vector<std::string> T = sn_text::SplitLines(cutFinalNewline(snippet.Block));
  const int n = sizeOf(T);
  const int S = static_cast<int>(snippet.StartLine), E = static_cast<int>(snippet.EndLine);
  definition::ApplySnippet out = snippet;

  if (E < S) {
    auto [s, e] = adjustForMultiContent(F, 0, n - 1, S, S - 1, S, T);
    if (s == S && e == E) {
      auto [s2, e2] = adjustForMultiContent(F, 0, n - 1, s + 1, e + 1, S, T);
      if (s2 != S + 1 || e2 != E + 1) {
        s = s2;
        e = e2;
      }
    }
    out.StartLine = s;
    out.EndLine = e;
    return out;
  }

  const int span = E - S + 1;
  const bool retry = span < n - 5 || span > n - 2;
  LineAnchor sa = adjustStartNo(F, 0, S, E, S, T);
  if (!sa.found && retry) sa = adjustStartNo(F, 0, S, E, E - n + 1, T);
  int start = sa.found ? sa.line : S;
  bool foundStart = sa.found;
  int startBlock = sa.found ? sa.blockIdx : -1;

  LineAnchor ea = adjustEndNo(F, n - 1, start, E, E, T);
  if (!ea.found && retry) ea = adjustEndNo(F, n - 1, start, E, S + n - 1, T);
  int end = ea.found ? ea.line : E;
  bool foundEnd = ea.found;
  int endBlock = ea.found ? ea.blockIdx : -1;

  if (end < start) {
    LineAnchor again = adjustStartNo(F, 0, start, end, E - n + 1, T);
    if (again.found) {
      start = again.line;
      foundStart = true;
      startBlock = again.blockIdx;
    }
    if (end < start) {
      again = adjustEndNo(F, n - 1, start, E, S + n - 1, T);
      if (again.found) {
        end = again.line;
        foundEnd = true;
        endBlock = again.blockIdx;
      }
    }
    if (end < start) {
      start = S;
      end = E;
    }
  }
  if (!foundStart && !foundEnd) end = start - 1;

  // Widen back to the stated start when the lines in between are edits of the block's lines.
  if (S < start && startBlock >= 0) {
    bool ok = true;
    for (int k = 0; k <= start - S && ok; ++k) {
      const int fi = start - k, bi = startBlock - k;
      if (fi >= sizeOf(F)) continue;
      if (bi >= 0) {
        if (bi < n) ok = lineIsEdit(T[bi], sn_text::LineAt(F, fi), false);
      } else {
        ok = sn_text::IsBlank(sn_text::LineAt(F, fi));
      }
    }
    if (ok) start = S;
  }
  // Likewise forward to the stated end.
  if (end < E && endBlock >= 0) {
    bool ok = true;
    for (int k = 0; k <= E - end && ok; ++k) {
      const int fi = end + k, bi = endBlock + k;
      if (fi < 0 || fi >= sizeOf(F)) continue;
      if (bi < n) {
        ok = lineIsEdit(sn_text::LineAt(T, bi), F[fi], false);
      } else {
        ok = sn_text::IsBlank(F[fi]);
      }
    }
    if (ok) end = E;
  }
  out.StartLine = start;
  out.EndLine = end;
  return out;
}

LineAnchor adjustStartNo(const std::vector<std::string>& fileLines, int startIdx, int startLine, int endLine, int base,
                         const std::vector<std::string>& targetBlockLines) {
  const int n = sizeOf(targetBlockLines), nF = sizeOf(fileLines);
  if (auto [line, matched] = adjustLineNoBegin(fileLines, base, targetBlockLines, endLine); line != -1) {
    return {line, true, -1};
  }
  int t = startIdx + 1, sl = -1;
  for (; t < n && t <= startIdx + 10; ++t) {
    const std::vector<std::string> rest(targetBlockLines.begin() + t, targetBlockLines.end());
    sl = adjustLineNoBegin(fileLines, base, rest, endLine).first;
    if (sl != -1) break;
  }
  if (sl == -1) return {startLine, false, -1};
  int fi = sl - 1, bi = t - 1;
  while (bi >= startIdx && bi >= 0 && bi < n && fi >= 0 && fi < nF && !lineIsAdd(targetBlockLines[bi], fileLines[fi]) &&
         lineIsEdit(targetBlockLines[bi], fileLines[fi], true)) {
    --fi;
    --bi;
  }
  return {fi + 1, true, bi + 1};
}

LineAnchor adjustEndNo(const std::vector<std::string>& fileLines, int endIdx, int startLine, int endLine, int base,
                       const std::vector<std::string>& targetBlockLines) {
  const int n = sizeOf(targetBlockLines), nF = sizeOf(fileLines);
  if (auto [line, matched] = adjustLineNoEnd(fileLines, base, targetBlockLines, endLine); line != -1) {
    return {line, true, -1};
  }
  int t = endIdx - 1, sl = -1;
  for (; t >= 0 && t >= endIdx - 10; --t) {
    if (t >= n) continue;
    const std::vector<std::string> head(targetBlockLines.begin(), targetBlockLines.begin() + t + 1);
    sl = adjustLineNoEnd(fileLines, base, head, startLine).first;
    if (sl != -1) break;
  }
  if (sl == -1) return {endLine, false, -1};
  int fi = sl + 1, bi = t + 1;
  while (fi >= 0 && fi < nF && bi >= 0 && bi < n && !lineIsAdd(targetBlockLines[bi], fileLines[fi]) &&
         lineIsEdit(targetBlockLines[bi], fileLines[fi], true)) {
    ++fi;
    ++bi;
  }
  return {fi - 1, true, bi - 1};
}

std::pair<int, int> adjustForMultiContent(const std::vector<std::string>& fileLines, int startIdx, int endIdx,
                                          int startLine, int endLine, int base,
                                          const std::vector<std::string>& targetBlockLines) {
  const int nF = sizeOf(fileLines), n = sizeOf(targetBlockLines);
  const LineAnchor sa = adjustStartNo(fileLines, startIdx, startLine, endLine, base, targetBlockLines);
  const LineAnchor ea = adjustEndNo(fileLines, endIdx, startLine, endLine, base, targetBlockLines);
  int start = startLine, end = endLine;
  // A start found before the given one counts only when the lines in between are the block's first lines.
  if (sa.found && sa.line >= 0 && sa.line < startLine) {
    const int to = std::min(startLine, nF);
    const int cnt = std::min(to - sa.line, n);
    if (to > sa.line && cnt > 0 &&
        calLevensheinSimilarity(sn_text::JoinLines(fileLines, static_cast<size_t>(sa.line), static_cast<size_t>(to)),
                                sn_text::JoinLines(targetBlockLines, 0, static_cast<size_t>(cnt))) > 0.98) {
      start = sa.line;
    }
  }
  // An end found after the given one counts only when the lines in between are the block's last lines.
  if (ea.found && ea.line > endLine && ea.line < nF) {
    const int from = std::max(endLine + 1, 0);
    const int cnt = std::min(ea.line + 1 - from, n);
    if (cnt > 0 &&
        calLevensheinSimilarity(sn_text::JoinLines(fileLines, static_cast<size_t>(from), static_cast<size_t>(ea.line + 1)),
                                sn_text::JoinLines(targetBlockLines, static_cast<size_t>(n - cnt), static_cast<size_t>(n))) > 0.98) {
      end = ea.line;
    }
  }
  return {start, end};
}

std::pair<int, int> adjustLineNoBegin(const std::vector<std::string>& fileLines, int base,
                                      const std::vector<std::string>& targetLines, int limit) {
  if (targetLines.empty() || sn_text::IsBlank(targetLines.front())) return {-1, -1};
  int bestLine = -1, bestMatched = -1;
  double bestScore = 0;
  auto consider = [&](int idx, int delta) {
    auto [matched, line, score] = adjustLineNoBeginScore(fileLines, targetLines, idx, delta);
    if (matched == 0) return;
    if (bestLine == -1 || score > bestScore) {
      bestLine = line;
      bestMatched = matched;
      bestScore = score;
    }
  };
  for (int i = 0; i < 10 && base + i <= limit; ++i) {
    consider(base + i, i);
    if (i > 0) consider(base - i, i);
  }
  return {bestLine, bestMatched};
}

std::pair<int, int> adjustLineNoEnd(const std::vector<std::string>& fileLines, int base,
                                    const std::vector<std::string>& targetLines, int limit) {
  if (targetLines.empty() || sn_text::IsBlank(targetLines.back())) return {-1, -1};
  int bestLine = -1, bestMatched = -1;
  double bestScore = 0;
  auto consider = [&](int idx, int delta) {
    auto [matched, line, score] = adjustLineNoEndScore(fileLines, targetLines, idx, delta);
    if (matched == 0) return;
    if (bestLine == -1 || score > bestScore) {
      bestLine = line;
      bestMatched = matched;
      bestScore = score;
    }
  };
  for (int i = 0; i < 10; ++i) {
    if (base + i < limit) continue;
    consider(base + i, i);
    if (i > 0) consider(base - i, i);
  }
  return {bestLine, bestMatched};
}

std::tuple<int, int, double> adjustLineNoBeginScore(const std::vector<std::string>& fileLines,
                                                    const std::vector<std::string>& targetLines, int idx, int delta) {
  const std::vector<std::string> T = withoutDeltaPrefix(targetLines);
  const int n = sizeOf(T), nF = sizeOf(fileLines);
  int matched = 0;
  for (int j = 0; j < n; ++j) {
    const int fi = idx + j;
    if (fi < 0 || fi >= nF || !matchLine(T[j], fileLines[fi])) break;
    ++matched;
  }
  if (matched == 0) return {0, idx, 0.0};
  const int from = std::max(idx, 0), to = std::min(idx + n, nF);
  const std::string window = from < to ? sn_text::JoinLines(fileLines, static_cast<size_t>(from), static_cast<size_t>(to)) : "";
  const double score = calLevensheinSimilarity(window, blockTextForScore(T)) + 10.0 * matched + 0.2 * delta;
  return {matched, idx, score};
}

std::tuple<int, int, double> adjustLineNoEndScore(const std::vector<std::string>& fileLines,
                                                  const std::vector<std::string>& targetLines, int idx, int delta) {
  const std::vector<std::string> T = withoutDeltaPrefix(targetLines);
  const int n = sizeOf(T), nF = sizeOf(fileLines);
  int matched = 0;
  for (int j = 0; j < n; ++j) {
    const int fi = idx - j;
    if (fi < 0 || fi >= nF || !matchLine(T[n - 1 - j], fileLines[fi])) break;
    ++matched;
  }
  if (matched == 0) return {0, idx, 0.0};
  const int from = std::max(idx - n + 1, 0), to = std::min(idx + 1, nF);
  const std::string window = from < to ? sn_text::JoinLines(fileLines, static_cast<size_t>(from), static_cast<size_t>(to)) : "";
  const double score = calLevensheinSimilarity(window, blockTextForScore(T)) + 10.0 * matched + 0.2 * (10 - delta);
  return {matched, idx, score};
}

bool lineIsAdd(const std::string& line, const std::string& /*targetLine*/) {
  for (std::string_view mark : {"// 添加", "# 添加", "// 新增", "# 新增"}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

bool lineIsEdit(const std::string& line, const std::string& targetLine, bool strict) {
  if (line.find("// 修改") != std::string::npos || line.find("# 修改") != std::string::npos) return true;
  const double sim = calLevensheinSimilarity(line, targetLine);
  if (strict) return sim > 0.75;
  if (sim > 0.5) return true;
  size_t common = 0;
  while (common < line.size() && common < targetLine.size() && line[common] == targetLine[common]) ++common;
  return !sn_text::IsBlank(std::string_view(line).substr(0, common));
}

std::string adjustIndentation(const std::string& content, const std::vector<std::string>& fileLines, int startLine,
                              int /*endLine*/) {
  const std::vector<std::string> lines = sn_text::SplitLines(content);
  int fi = startLine;
  for (size_t k = 0; k < lines.size();) {
    if (lines[k].empty()) {
      ++k;
      ++fi;
      continue;
    }
    if (fi < 0 || fi >= sizeOf(fileLines)) return content;
    const std::string_view lc = sn_text::LeadingSpace(lines[k]);
    const std::string_view lf = sn_text::LeadingSpace(fileLines[fi]);
    if (lc.empty() && sn_text::IsBlank(fileLines[fi])) {
      ++fi;
      continue;
    }
    if (lc == lf || !(lc < lf)) return content;
    // The content is indented less than the file: move it to the file's indentation. Lines indented less
    // than the first keep their text and are shifted by the same amount where that is defined.
    const std::string_view shift = sn_text::HasPrefix(lf, lc) ? lf.substr(lc.size()) : std::string_view();
    std::string out;
    for (const auto& l : lines) {
      if (sn_text::HasPrefix(l, lc)) {
        out += lf;
        out += std::string_view(l).substr(lc.size());
      } else if (sn_text::IsBlank(l)) {
        out += lf;
      } else if (sn_text::HasPrefix(lf, lc)) {
        out += shift;
        out += l;
      } else {
        out += lf;
        out += sn_text::TrimLeft(l);
      }
      out += '\n';
    }
    return out;
  }
  return content;
}

}  // namespace kemor::chat::service
