#include "chat/service/apply_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/lsp/problems.h"
#include "chat/service/apply_text.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter.h"
#include "util/text_diff.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace ac_text = ::kemor::chat::service::apply_text;
namespace ac_log = ::kemor::common::logging;

namespace {

constexpr std::string_view kAcElision = "// ... existing code ...";
constexpr std::string_view kAcNewlinePlaceholder = "#$%KEMOR_N_TAG%$#";
constexpr std::string_view kAcImportantTags[] = {"<style", "<script", "<head", "<body", "<html"};

std::atomic<int64_t> g_lintDelayMillis{300};

int64_t acIntFlag(std::string_view key, int64_t def) {
  return core::experiment::ConfigService().GetIntConfigValue(key, core::experiment::ScopeClient, def);
}

size_t acCount(std::string_view s, std::string_view sub) {
  if (sub.empty()) return 0;
  size_t n = 0;
  for (size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + sub.size())) ++n;
  return n;
}

// Every "\n" escape becomes a line break; an escaped backslash before "n" stays a literal backslash-n.
std::string acUnescapeNewlines(const std::string& s) {
  std::string out = ac_text::ReplaceAll(s, "\\\\n", kAcNewlinePlaceholder);
  out = ac_text::ReplaceAll(out, "\\n", "\n");
  return ac_text::ReplaceAll(out, kAcNewlinePlaceholder, "\\n");
}

bool acCommentOrBlank(std::string_view line) {
  auto t = ac_text::Trim(line);
  return t.empty() || ac_text::HasPrefix(t, "//") || ac_text::HasPrefix(t, "/*") || ac_text::HasPrefix(t, "*") ||
         ac_text::HasPrefix(t, "*/");
}

// Decodes one UTF-8 code point at i (an invalid byte counts as one character of its own).
char32_t acDecode(const std::string& s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) {
    len = 1;
    return c;
  }
  char32_t r = c & (0xFF >> (n + 1));
  for (int k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return c;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  len = n;
  return r;
}

bool acChinese(char32_t r) {
  return (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x20000 && r <= 0x2A6DF) ||
         (r >= 0x2A700 && r <= 0x2B73F) || (r >= 0x2B740 && r <= 0x2B81F) || (r >= 0x2B820 && r <= 0x2CEAF) ||
         (r >= 0x2CEB0 && r <= 0x2EBEF);
}
bool acKorean(char32_t r) {
  return (r >= 0xAC00 && r <= 0xD7AF) || (r >= 0x1100 && r <= 0x11FF) || (r >= 0x3130 && r <= 0x318F) ||
         (r >= 0xA960 && r <= 0xA97F) || (r >= 0xD7B0 && r <= 0xD7FF);
}

std::vector<apply_check::CharRun> acRuns(const std::string& s, bool (*inClass)(char32_t)) {
  std::vector<apply_check::CharRun> out;
  bool open = false;
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t r = acDecode(s, i, len);
    if (inClass(r)) {
      if (!open) out.push_back({"", i});
      out.back().text.append(s, i, len);
      open = true;
    } else {
      open = false;
    }
    i += len;
  }
  return out;
}

// The last non-blank line, skipping elision lines and lines that are only deletion comments.
std::string acLastCodeLine(const std::string& text) {
  auto lines = ac_text::SplitLines(text);
  for (size_t i = lines.size(); i-- > 0;) {
    const auto& l = lines[i];
    if (ac_text::IsBlank(l) || ac_text::Contains(l, kExistingCodeMarker)) continue;
    if (ac_text::IsBlank(removeCommentLineBlock(l))) continue;
    return l;
  }
  return {};
}

bool acHasLastLine(const std::string& text) {
  for (const auto& l : ac_text::SplitLines(text)) {
    if (!ac_text::IsBlank(l) && !ac_text::Contains(l, kExistingCodeMarker) && !ac_text::IsBlank(removeCommentLineBlock(l)))
      return true;
  }
  return false;
}

std::string acConcat(const std::vector<std::string>& lines, int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += lines[static_cast<size_t>(i)];
  return out;
}

double acPartSimilarity(const std::vector<definition::DiffApplyPartContent>& parts, const std::string& text) {
  double best = 0;
  for (const auto& p : parts) best = std::max(best, calMergedSimilarity(p.modification, text));
  return best;
}

definition::DiffApplyCheckResult acTagFinding(const std::string& deleted, const std::string& tag) {
  definition::DiffApplyCheckResult r;
  r.type = std::string(kCheckDeleteImportantTag);
  r.originalContent = deleted;
  r.afterContent = fmt::format("[Important Tag Deleted: {}]", tag);
  return r;
}

}  // namespace

namespace apply_check {
std::vector<CharRun> ChineseRuns(const std::string& s) { return acRuns(s, acChinese); }
std::vector<CharRun> KoreanRuns(const std::string& s) { return acRuns(s, acKorean); }
bool RateAtMost(int64_t rate) { return ac_text::ChanceHit(rate + 1); }
void SetLintDelayForTest(int64_t millis) { g_lintDelayMillis = millis; }
}  // namespace apply_check

std::string checkValidContent(const std::string& afterContent, const std::string& originalContent,
                              const std::string& /*applyContent*/, const std::string& modificationCode,
                              const std::string& /*method*/, const std::string& /*filePath*/) {
  if (ac_text::IsBlank(afterContent) && ac_text::IsBlank(modificationCode)) return originalContent;
  std::string text = afterContent;
  constexpr std::string_view fence3 = "```mermaid", fence2 = "``mermaid";
  if (ac_text::Contains(originalContent, fence3) && !ac_text::Contains(text, fence3) &&
      acCount(originalContent, fence3) == acCount(text, fence2)) {
    text = ac_text::ReplaceAll(text, fence2, fence3);
  }
  if (text.find('\n') == std::string::npos && acCount(text, "\\n") > 1) text = acUnescapeNewlines(text);
  if (!apply_check::RateAtMost(acIntFlag("diff.apply.fix.for.line.rate", 100))) return text;
  auto lines = ac_text::SplitLines(text);
  for (auto& line : lines) {
    size_t at = line.find("\\n");
    if (at == std::string::npos) continue;
    std::string_view before(line.data(), at);
    bool outsideLiterals = acCount(before, "'") % 2 == 0 && acCount(before, "\"") % 2 == 0 && acCount(before, "`") % 2 == 0;
    auto t = ac_text::Trim(line);
    bool comment = ac_text::HasPrefix(t, "//") || ac_text::HasPrefix(t, "/*") || ac_text::HasPrefix(t, "#");
    if (outsideLiterals && !comment && acCount(line, "\\n") > 3) line = acUnescapeNewlines(line);
  }
  return ac_text::JoinLines(lines);
}

std::string removeUselessContent(const std::string& originalCode, const std::string& modificationCode,
                                 const std::string& afterContent) {
  bool haveOrig = acHasLastLine(originalCode), haveMod = acHasLastLine(modificationCode);
  std::string lastOrig = acLastCodeLine(originalCode), lastMod = acLastCodeLine(modificationCode);
  if (!haveOrig && !haveMod) return afterContent;
  auto lines = ac_text::SplitLines(afterContent);
  size_t end = lines.size();
  while (end > 0 && ac_text::IsBlank(lines[end - 1])) --end;
  for (size_t i = end; i-- > 0;) {
    if ((haveOrig && lines[i] == lastOrig) || (haveMod && lines[i] == lastMod)) {
      bool restBlank = std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                                   [](const std::string& l) { return ac_text::IsBlank(l); });
      if (restBlank) return afterContent;
      return ac_text::JoinLines(lines, 0, i + 1);
    }
  }
  return afterContent;
}

FixedModification fixModification(const std::string& originalCode, const std::string& modification) {
  if (!apply_check::RateAtMost(acIntFlag("diff.apply.fix.for.modification.rate1", 100))) return {modification, false, ""};
  auto origLines = ac_text::SplitLines(ac_text::Trim(originalCode));
  std::string mod(ac_text::Trim(modification));
  auto modLines = ac_text::SplitLines(mod);
  std::string methods;

  size_t origFirstCode = origLines.size();
  for (size_t i = 0; i < origLines.size(); ++i) {
    if (!acCommentOrBlank(origLines[i])) {
      origFirstCode = i;
      break;
    }
  }
  bool java = false;
  if (origFirstCode < origLines.size()) {
    auto t = ac_text::Trim(origLines[origFirstCode]);
    java = ac_text::HasPrefix(t, "package") || ac_text::HasPrefix(t, "import");
  }

  if (java) {
    for (const auto& l : modLines) {
      if (acCommentOrBlank(l) || ac_text::Contains(l, kExistingCodeMarker)) continue;
      if (ac_text::Trim(l) != ac_text::Trim(origLines[origFirstCode])) {
        std::string head = ac_text::JoinLines(origLines, 0, origFirstCode + 1) + "\n";
        if (!ac_text::Contains(modLines.front(), kExistingCodeMarker)) head += std::string(kAcElision) + "\n";
        mod = head + mod;
        methods += kFixMethodAddPre;
        modLines = ac_text::SplitLines(mod);
      }
      break;
    }
  }

  {
    int64_t i = static_cast<int64_t>(origLines.size()) - 1, j = static_cast<int64_t>(modLines.size()) - 1;
    while (true) {
      while (i >= 0 && ac_text::IsBlank(origLines[static_cast<size_t>(i)])) --i;
      while (j >= 0 && ac_text::IsBlank(modLines[static_cast<size_t>(j)])) --j;
      if (i < 0 || j < 0) break;
      if (ac_text::Trim(origLines[static_cast<size_t>(i)]) != ac_text::Trim(modLines[static_cast<size_t>(j)])) break;
      --i;
      --j;
    }
    if (j >= 0 && !ac_text::Contains(modLines.back(), kExistingCodeMarker)) {
      bool closingOnly = true;
      for (size_t k = static_cast<size_t>(i + 1); k < origLines.size(); ++k) {
        if (origLines[k] != "}") closingOnly = false;
      }
      if (closingOnly) {
        mod += "\n" + std::string(kAcElision) + "\n";
        methods += kFixMethodAddSuffix;
        modLines = ac_text::SplitLines(mod);
      }
    }
  }

  if (java) {
    size_t decl = modLines.size();
    for (size_t k = 0; k < modLines.size(); ++k) {
      if (ac_text::Contains(modLines[k], "class") || ac_text::Contains(modLines[k], "enum")) {
        decl = k;
        break;
      }
    }
    for (size_t k = decl; k < modLines.size(); ++k) {
      if (!ac_text::Contains(modLines[k], "{")) continue;
      if (k + 1 < modLines.size() && !ac_text::IsBlank(modLines[k + 1]) &&
          !ac_text::Contains(modLines[k + 1], kExistingCodeMarker)) {
        mod = ac_text::JoinLines(modLines, 0, k + 1) + "\n" + std::string(kAcElision) + "\n" +
              ac_text::JoinLines(modLines, k + 1, modLines.size());
        methods += kFixMethodAddMiddle;
      }
      break;
    }
  }

  if (!apply_check::RateAtMost(acIntFlag("diff.apply.fix.for.modification.rate2", 80))) return {mod, false, ""};
  return {mod, !methods.empty(), methods};
}

CharReplacementFix fixInvalidCharReplacement(const std::string& beforeContent, const std::string& afterContent,
                                             const std::string& modificationCode) {
  if (ac_text::IsBlank(beforeContent) || ac_text::IsBlank(afterContent)) return {afterContent, false, false};
  auto chineseBefore = apply_check::ChineseRuns(beforeContent);
  auto koreanBefore = apply_check::KoreanRuns(beforeContent);
  auto koreanAfter = apply_check::KoreanRuns(afterContent);
  CharReplacementFix out{afterContent, false, false};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& k : koreanAfter) {
    bool known = std::any_of(koreanBefore.begin(), koreanBefore.end(), [&](const auto& b) { return b.text == k.text; });
    if (known || ac_text::Contains(modificationCode, k.text)) continue;
    out.invalid = true;
    for (size_t len = 1; len <= k.offset; ++len) {
      std::string anchor = afterContent.substr(k.offset - len, len);
      if (acCount(beforeContent, anchor) != 1) continue;
      size_t a = beforeContent.find(anchor);
      auto r = std::find_if(chineseBefore.begin(), chineseBefore.end(), [&](const auto& c) { return c.offset >= a; });
      if (r != chineseBefore.end()) {
        std::string repl = r->text;
        if (repl.size() > k.text.size() + 4) repl = repl.substr(0, k.text.size());
        pairs.emplace_back(anchor + k.text, anchor + repl);
      }
      break;
    }
  }
  for (const auto& [from, to] : pairs) out.content = ac_text::ReplaceAll(out.content, from, to);
  out.repaired = !pairs.empty();
  return out;
}

std::pair<bool, std::string> containsImportantTag(const std::string& content, const std::string& originalContent,
                                                  const std::string& afterContent) {
  for (auto tag : kAcImportantTags) {
    std::string close = "</" + std::string(tag.substr(1));
    if (!ac_text::Contains(content, tag) && !ac_text::Contains(content, close)) continue;
    auto d1 = static_cast<int64_t>(acCount(originalContent, tag)) - static_cast<int64_t>(acCount(originalContent, close));
    auto d2 = static_cast<int64_t>(acCount(afterContent, tag)) - static_cast<int64_t>(acCount(afterContent, close));
    if (d2 != 0 && d2 != d1) return {true, std::string(tag)};
  }
  return {false, ""};
}

std::vector<definition::DiffApplyCheckResult> CheckApplyResult(
    const std::string& originalContent, const std::string& afterContent, const std::string& modificationCode,
    const std::vector<definition::DiffApplyPartContent>& partContents) {
  std::string before = originalContent, after = afterContent;
  if (ac_text::HasSuffix(before, "\n")) before.pop_back();
  if (ac_text::HasSuffix(after, "\n")) after.pop_back();
  auto a = ::kemor::util::textdiff::SplitLines(before);
  auto b = ::kemor::util::textdiff::SplitLines(after);
  auto codes = ::kemor::util::textdiff::LineOpCodes(a, b);
  std::vector<definition::DiffApplyCheckResult> out;
  for (const auto& op : codes) {
    switch (op.tag) {
      case 'd': {
        std::string deleted = acConcat(a, op.i1, op.i2);
        if (ac_text::IsBlank(deleted)) break;
        if (auto [hit, tag] = containsImportantTag(deleted, before, after); hit) {
          out.push_back(acTagFinding(deleted, tag));
        } else if (acPartSimilarity(partContents, deleted) < 0.5) {
          definition::DiffApplyCheckResult r;
          r.type = std::string(kCheckDelete);
          r.originalContent = deleted;
          out.push_back(std::move(r));
        }
        break;
      }
      case 'r': {
        std::string oldText = acConcat(a, op.i1, op.i2), newText = acConcat(b, op.j1, op.j2);
        auto fix = fixInvalidCharReplacement(oldText, newText, modificationCode);
        if (fix.invalid) {
          definition::DiffApplyCheckResult r;
          r.type = std::string(kCheckKoreanReplace);
          r.originalContent = oldText;
          r.afterContent = newText;
          if (fix.repaired) r.fixedContent = fix.content;
          r.fixBegin = op.j1;
          r.fixEnd = op.j2;
          out.push_back(std::move(r));
        }
        if (op.j2 - op.j1 < op.i2 - op.i1) {
          auto runs = ::kemor::util::GetDeletedLines(oldText, newText);
          if (runs && acPartSimilarity(partContents, newText) <= 0.5) {
            for (const auto& p : *runs) {
              if (auto [hit, tag] = containsImportantTag(p, before, after); hit) {
                out.push_back(acTagFinding(p, tag));
              } else if (acCount(p, "\n") > 3 && acPartSimilarity(partContents, p) < 0.5) {
                definition::DiffApplyCheckResult r;
                r.type = std::string(kCheckDeleteByFix);
                r.originalContent = p;
                out.push_back(std::move(r));
              }
            }
          }
        }
        break;
      }
      case 'e':
        if (codes.size() == 1 && op.i1 == 0 && op.j1 == 0 && op.i2 == static_cast<int>(a.size()) &&
            op.j2 == static_cast<int>(b.size())) {
          definition::DiffApplyCheckResult r;
          r.type = std::string(kCheckNullFix);
          r.originalContent = originalContent;
          r.afterContent = afterContent;
          out.push_back(std::move(r));
        }
        break;
      default:
        break;
    }
  }
  return out;
}

std::pair<std::string, bool> FixKoreanReplace(const std::string& /*originalContent*/, const std::string& afterContent,
                                              const std::vector<definition::DiffApplyCheckResult>& checkResults) {
  auto lines = ac_text::SplitLines(afterContent + "\n");
  bool repaired = false;
  for (const auto& r : checkResults) {
    if (r.type != kCheckKoreanReplace || r.fixedContent.empty()) continue;
    repaired = true;
    auto fixed = ac_text::SplitLines(r.fixedContent);
    if (static_cast<int64_t>(fixed.size()) < r.fixEnd - r.fixBegin) continue;
    for (int64_t i = std::max<int64_t>(r.fixBegin, 0); i < r.fixEnd && i < static_cast<int64_t>(lines.size()); ++i) {
      lines[static_cast<size_t>(i)] = fixed[static_cast<size_t>(i - r.fixBegin)];
    }
  }
  std::string text = ac_text::JoinLines(lines);
  if (ac_text::HasSuffix(text, "\n")) text.pop_back();
  return {text, repaired};
}

std::pair<std::string, bool> FixImportantTagDeletion(const std::string& originalContent,
                                                     const std::string& afterContent,
                                                     const std::vector<definition::DiffApplyCheckResult>& checkResults) {
  if (checkResults.empty()) return {afterContent, false};
  std::string before = ac_text::ReplaceAll(originalContent, "\r\n", "\n");
  std::string text = afterContent;
  bool changed = false;
  for (const auto& r : checkResults) {
    if (r.type != kCheckDeleteImportantTag) continue;
    const std::string& d = r.originalContent;
    if (d.find('\n') == std::string::npos) {
      ac_log::Warnf("[DiffApply] deletedContent has no newline, skip");
      continue;
    }
    bool placed = false;
    for (size_t p = before.find(d); p != std::string::npos && !placed; p = before.find(d, p + d.size())) {
      size_t insertAt = std::string::npos;
      for (int n = 1; n <= 10; ++n) {
        // context before: from the n-th line break before p (included), or the text's start
        size_t from = p;
        int breaks = 0;
        while (from > 0 && breaks < n) {
          size_t nl = before.rfind('\n', from - 1);
          if (nl == std::string::npos) {
            from = 0;
            break;
          }
          from = nl;
          ++breaks;
        }
        std::string ctxBefore = before.substr(from, p - from);
        if (ac_text::IsBlank(ctxBefore)) continue;
        size_t afterStart = p + d.size(), to = afterStart;
        for (int k = 0; k < n; ++k) {
          size_t nl = before.find('\n', to);
          if (nl == std::string::npos) {
            to = before.size();
            break;
          }
          to = nl + 1;
        }
        std::string ctx = ctxBefore + before.substr(afterStart, to - afterStart);
        size_t count = acCount(text, ctx);
        if (count == 1) {
          ac_log::Infof("[DiffApply] Found unique match with {} lines combined context (before+after)", n);
          insertAt = text.find(ctx) + ctxBefore.size();
          break;
        }
        if (count == 0) break;
      }
      if (insertAt == std::string::npos) {
        ac_log::Warnf("[DiffApply] Failed to find insertion position for important tag: {}", r.afterContent);
        continue;
      }
      text.insert(insertAt, d);
      changed = true;
      placed = true;
      ac_log::Infof("[DiffApply] Successfully fixed important tag deletion at position {}, tag content length: {}",
                    insertAt, d.size());
    }
    if (!placed) ac_log::Debugf("[FixImportantTagDeletion] error to match: {}", d);
  }
  return {text, changed};
}

LintCheck checkLintResult(const base::Context& ctx, const std::string& filePath,
                          const definition::DiffApplyParams& originParams, const std::string& version) {
  LintCheck out;
  if (ac_text::HasSuffix(filePath, "pom.xml")) {
    out.status = base::Fail(base::Errorf("skip check pom.xml"));
    return out;
  }
  if (int64_t ms = g_lintDelayMillis.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::vector<definition::Problem> problems;
  if (config::IsRemoteAgentMode()) {
    auto r = agents::tool::lsp::GetProblem(ctx, {filePath}, ::kemor::util::NewUUID(), ::kemor::util::NewUUID(), 3);
    if (r) problems = std::move(*r);
    else out.status = base::Fail(r.error());
  } else {
    auto r = agents::tool::ide::GetProblem(ctx, {filePath}, ::kemor::util::NewUUID(), ::kemor::util::NewUUID(), ::kemor::util::NewUUID(), 3);
    if (!r) {
      out.status = base::Fail(r.error());
    } else {
      problems = std::move(r->problems);
      if (!r->lintStatus.empty() && r->lintStatus != "ok") {
        out.status = base::Fail(base::Errorf("lint error, status: {}", r->lintStatus));
      }
    }
  }
  bool ok = out.status.has_value();
  std::vector<definition::Problem> errors;
  if (ok) {
    for (const auto& p : problems) {
      std::string sev = p.severity;
      std::transform(sev.begin(), sev.end(), sev.begin(), [](unsigned char c) { return std::tolower(c); });
      if (sev.find("error") != std::string::npos && errors.size() < 10) errors.push_back(p);
    }
    if (!errors.empty()) {
      definition::DiffApplyCheckResult r;
      r.type = std::string(kCheckLint);
      r.problems = errors;
      out.results.push_back(std::move(r));
    }
  }
  size_t count = ok ? errors.size() : problems.size();
  ac_log::Debugf("check lint for path: {}, status: {}, problems: {}", filePath, ok, count);
  core::telemetry::Report("chat-ai-developer-lintinfo", originParams.requestId,
                          {{"request_id", originParams.requestId},
                           {"original_request_id", originParams.originalRequestId},
                           {"request_set_id", originParams.requestSetId},
                           {"chat_record_id", originParams.chatRecordId},
                           {"apply_version", version},
                           {"lint_status", ok ? "true" : "false"},
                           {"lint_problems", std::to_string(count)}});
  return out;
}

}  // namespace kemor::chat::service
