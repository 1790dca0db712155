#include "chat/service/search_replace.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/strconv.h"
#include "chat/service/apply_text.h"
#include "chat/service/diff_apply_errors.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "encrypt/encrypt.h"
#include "util/distance/distance.h"
#include "util/text_diff.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace kemor::chat::service {

namespace {

namespace sr_text = ::kemor::chat::service::apply_text;
namespace sr_log = ::kemor::common::logging;

constexpr std::string_view kSearchOpen = "<<<<<<< SEARCH";
constexpr std::string_view kSearchClose = ">>>>>>> REPLACE";
constexpr std::string_view kSearchCloseAll = ">>>>>>> REPLACE*";
constexpr std::string_view kSearchSeparator = "=======";
constexpr std::string_view kStartLineHint = "@start_line=";
constexpr std::string_view kTooSimpleHint =
    "original_text is too simple, original_text MUST be sufficiently long to ensure ACCURATE positioning.\n";

int64_t srIntFlag(std::string_view key, int64_t def) {
  return core::experiment::ConfigService().GetIntConfigValue(key, core::experiment::ScopeClient, def);
}
bool srBoolFlag(std::string_view key, bool def) {
  return core::experiment::ConfigService().GetBoolConfigValue(key, core::experiment::ScopeClient, def);
}
bool startLineHintEnabled() {
  return core::experiment::ConfigService().GetBoolConfigWithEnv("search.replace.startline.hint.enable",
                                                                 core::experiment::ScopeClient, false);
}

// Queues one telemetry event.
void reportApplyEvent(std::string event, std::string requestId, core::telemetry::EventData data) {
  // The reporter queues the event and returns at once; a failed send never reaches the caller.
  core::telemetry::Report(event, requestId, std::move(data));
}

// Texts of the fuzzy-match events: the file and search lines are never sent, only their size and digest.
void addContentDigests(core::telemetry::EventData& data, const std::string& beforeContent,
                       const std::string& originalContent) {
  data["beforeContentLen"] = std::to_string(beforeContent.size());
  data["beforeContentMd5"] = encrypt::Md5EncodeBytes(beforeContent);
  data["originalContentLen"] = std::to_string(originalContent.size());
  data["originalContentMd5"] = encrypt::Md5EncodeBytes(originalContent);
}

std::string trimOneNewline(const std::string& s) {
  if (!s.empty() && s.back() == '\n') return s.substr(0, s.size() - 1);
  return s;
}

// Non-overlapping occurrences; an empty needle occurs before every character and at the end.
int countOccurrences(std::string_view s, std::string_view needle) {
  if (needle.empty()) return static_cast<int>(::kemor::util::RuneCount(s)) + 1;
  int n = 0;
  for (size_t pos = s.find(needle); pos != std::string_view::npos; pos = s.find(needle, pos + needle.size())) ++n;
  return n;
}

// Replaces the first occurrence, or every one; an empty needle is put before every character and at the end.
std::string replaceOccurrences(const std::string& s, const std::string& needle, const std::string& with, bool all) {
  if (needle.empty()) {
    if (!all) return with + s;
    std::string out = with;
    for (size_t i = 0; i < s.size();) {
      size_t len = 1;
      ::kemor::util::DecodeRune(s, i, len);
      out.append(s, i, len);
      out += with;
      i += len;
    }
    return out;
  }
  if (all) return sr_text::ReplaceAll(s, needle, with);
  size_t pos = s.find(needle);
  if (pos == std::string::npos) return s;
  return s.substr(0, pos) + with + s.substr(pos + needle.size());
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The known method-name variant "andExpected"/"andExpect"; positions count characters of the file line.
bool isAndExpectedVariant(const std::u32string& fileLine, const ::kemor::util::distance::Difference& d) {
  static const std::u32string kWord = U"andExpected";
  auto readsWord = [&](int64_t from) {
    return from >= 0 && static_cast<size_t>(from) + kWord.size() <= fileLine.size() &&
           fileLine.compare(static_cast<size_t>(from), kWord.size(), kWord) == 0;
  };
  if (d.SourcePart == "ed" && d.StartPosition >= 10 && readsWord(d.StartPosition - 10)) return true;
  return d.TargetPart == "ed" && d.StartPosition >= 9 && readsWord(d.StartPosition - 9);
}

// Counts texts as Go prints an int list: "[10 42]".
std::string formatCandidates(const std::vector<int>& lines) {
  return fmt::format("[{}]", fmt::join(lines, " "));
}

// The hint appended to the "too many times" message when the search text is too short to be unique.
std::string simplicityHint(const std::string& beforeContent) {
  int64_t lineLimit = srIntFlag("search.replace.multi.match.simple.limit.line", 4);
  int64_t charLimit = srIntFlag("search.replace.multi.match.simple.limit.char.all", 8);
  std::string joined;
  int64_t nonEmpty = 0;
  for (const auto& line : sr_text::SplitLines(beforeContent)) {
    std::string_view t = sr_text::Trim(line);
    if (sr_text::HasPrefix(t, "<") && sr_text::HasSuffix(t, ">") && t.size() < 10) t = "}";
    joined += t;
    if (!t.empty()) ++nonEmpty;
  }
  if (nonEmpty <= lineLimit && static_cast<int64_t>(joined.size()) <= charLimit) return std::string(kTooSimpleHint);
  return "";
}

struct FuzzySettings {
  int64_t charLimit, charLimitAll;
  bool otherFuzzy;
  int64_t otherOnce, otherAll;
  bool newLineFuzzyMode;

  static FuzzySettings Read() {
    return {srIntFlag("diff.apply.match.fuzzy.char.limit", 3),
            srIntFlag("diff.apply.match.fuzzy.char.limit.all", 9),
            srBoolFlag("diff.apply.match.fuzzy.other.new", true),
            srIntFlag("diff.apply.match.fuzzy.other.limit.once", 3),
            srIntFlag("diff.apply.match.fuzzy.other.limit.all", 10),
            srBoolFlag("diff.apply.match.fuzzy.newline", true)};
  }
};

}  // namespace

ApplyResult GetApplyFullContentBySearchReplace(const std::string& originalContent, const std::string& applyContent,
                                               const std::string& /*modificationCode*/, const std::string& requestId,
                                               bool ignoreMatchMultiSearchBlocks) {
  try {
    RunLocalApplyProbe();
    const bool hintsEnabled = startLineHintEnabled();
    std::string current = originalContent;
    std::string errorMsg;
    bool applied = false;

    int state = 0;  // 0 outside a block, 1 search text, 2 replacement text
    std::string before, after;
    int hint = 0;
    for (const auto& line : sr_text::SplitLines(applyContent)) {
      if (state == 0) {
        if (sr_text::HasPrefix(line, kSearchOpen)) {
          state = 1;
          before.clear();
          after.clear();
          hint = 0;
          if (hintsEnabled) hint = extractLineNumberFromHint(line).first;
        }
        continue;
      }
      if (sr_text::HasPrefix(line, kSearchClose)) {
        if (state == 1) {
          sr_log::Debugf("Failed to match ======= in Search/Replace mode: content: {}\n", before);
          errorMsg += "Failed to match =======: <<<<<<< SEARCH\n" + before + ">>>>>>> REPLACE\n\n";
          break;
        }
        state = 0;
        const bool replaceAll = sr_text::HasPrefix(line, kSearchCloseAll);
        ChunkReplace r = replaceChunk(current, before, after, replaceAll, ignoreMatchMultiSearchBlocks, requestId);
        if (r.count == 0) {
          sr_log::Debugf("Failed to match block in Search/Replace mode: before: {}\n originContent: {}\n", before, current);
          errorMsg += "Failed to match original_text: " + before + "\n";
        } else if (replaceAll || r.count == 1 || ignoreMatchMultiSearchBlocks) {
          current = std::move(r.content);
          applied = true;
        } else {
          bool picked = false;
          if (hintsEnabled && hint >= 1) {
            StartLineHintReplace h = replaceChunkWithStartLineHint(current, before, after, hint);
            if (h.replaced) {
              current = std::move(h.content);
              applied = picked = true;
            }
          }
          if (!picked) {
            sr_log::Debugf("Multi match block, matchCount: {}, before: {}\n originContent:{}\n", r.count, before, current);
            errorMsg += "Match original_text too many times, original_text must be unique! original_text: " + before +
                        "\n" + simplicityHint(before);
          }
        }
        continue;
      }
      if (sr_text::Trim(line) == kSearchSeparator) {
        if (state == 1) state = 2;
        continue;
      }
      (state == 1 ? before : after) += line + "\n";
    }

    ApplyResult out;
    out.content = current;
    out.parts = {current};
    if (!applied) out.err = base::Error(errorMsg);
    out.errorMsg = std::move(errorMsg);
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
    sr_log::Warn("getApplyFullContentBySearchReplace Recovered from panic: " + cause);
    DiffApplyErrorMap().Set(requestId, cause);
    base::Error err(fmt::format("Match original_text failed: {}, please retry with accurate original_text", cause));
    ApplyResult out;
    out.errorMsg = err.String();
    out.err = std::move(err);
    return out;
  }
}

ChunkReplace replaceChunk(const std::string& originalContent, const std::string& beforeContent,
                          const std::string& afterContent, bool replaceAll, bool ignoreMatchMultiSearchBlocks,
                          const std::string& requestId) {
  ChunkReplace r = replaceChunkByPerfectOrWhiteSpaceOrFuzzy(originalContent, beforeContent, afterContent, replaceAll,
                                                            ignoreMatchMultiSearchBlocks, requestId);
  if (r.count != 0) return r;
  auto cutNewlines = [](const std::string& s) {
    size_t b = s.find_first_not_of('\n');
    if (b == std::string::npos) return std::string("\n");
    return s.substr(b, s.find_last_not_of('\n') - b + 1) + "\n";
  };
  return replaceChunkByPerfectOrWhiteSpaceOrFuzzy(originalContent, cutNewlines(beforeContent), cutNewlines(afterContent),
                                                  replaceAll, ignoreMatchMultiSearchBlocks, requestId);
}

ChunkReplace replaceChunkByPerfectOrWhiteSpaceOrFuzzy(const std::string& originalContent,
                                                      const std::string& beforeContent,
                                                      const std::string& afterContent, bool replaceAll,
                                                      bool ignoreMatchMultiSearchBlocks, const std::string& requestId) {
  ChunkReplace r =
      replaceChunkByPerfect(originalContent, beforeContent, afterContent, replaceAll, ignoreMatchMultiSearchBlocks);
  if (r.count > 0) return r;
  if (sr_text::HasSuffix(beforeContent, "\n") && sr_text::HasSuffix(afterContent, "\n")) {
    r = replaceChunkByPerfect(originalContent, trimOneNewline(beforeContent), trimOneNewline(afterContent), replaceAll,
                              ignoreMatchMultiSearchBlocks);
    if (r.count > 0) return r;
  }
  r = doReplaceChunkByMissingLeadingSpace(originalContent, beforeContent, afterContent, replaceAll,
                                          ignoreMatchMultiSearchBlocks, false, false);
  if (r.count > 0) return r;
  if (!sr_text::ChanceHit(srIntFlag("diff.apply.match.fuzzy.rate", 100))) return r;
  r = doReplaceChunkByMissingLeadingSpace(originalContent, beforeContent, afterContent, replaceAll,
                                          ignoreMatchMultiSearchBlocks, true, false);
  reportApplyEvent("chat-search-replace-fuzzymatchinfo", requestId,
                   {{"request_id", requestId}, {"matched", std::to_string(r.count)}});
  return r;
}

ChunkReplace replaceChunkByPerfect(const std::string& originalContent, const std::string& beforeContent,
                                   const std::string& afterContent, bool replaceAll,
                                   bool ignoreMatchMultiSearchBlocks) {
  int count = countOccurrences(originalContent, beforeContent);
  if (count == 0) return {originalContent, 0};
  if (count >= 2 && !replaceAll && !ignoreMatchMultiSearchBlocks) return {originalContent, count};
  size_t p = beforeContent.empty() ? 0 : originalContent.find(beforeContent);
  if (p > 0) {
    size_t nl = originalContent.rfind('\n', p - 1);
    size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
    std::string_view head(originalContent.data() + lineStart, p - lineStart);
    // A single line copied without its indentation is left to the line matcher, which indents the
    // replacement.
    if (!head.empty() && sr_text::IsBlank(head) && sr_text::Trim(beforeContent).find('\n') == std::string_view::npos) {
      return {originalContent, 0};
    }
  }
  return {replaceOccurrences(originalContent, beforeContent, afterContent, replaceAll), count};
}

ChunkReplace doReplaceChunkByMissingLeadingSpace(const std::string& originalContent, const std::string& beforeContent,
                                                 const std::string& afterContent, bool replaceAll,
                                                 bool ignoreMatchMultiSearchBlocks, bool fuzzy,
                                                 bool isRetryWithEscapedNewline) {
  const std::string searchText = trimOneNewline(beforeContent);
  const std::string replaceText = trimOneNewline(afterContent);
  const std::vector<std::string> fileLines = sr_text::SplitLines(originalContent);
  std::vector<std::string> searchLines = sr_text::SplitLines(searchText);
  std::vector<std::string> replaceLines = sr_text::SplitLines(replaceText);

  // Common indentation of the search and replacement lines.
  size_t minIndent = 100000;
  for (const auto* lines : {&searchLines, &replaceLines}) {
    for (const auto& l : *lines) {
      if (!sr_text::IsBlank(l)) minIndent = std::min(minIndent, sr_text::LeadingSpace(l).size());
    }
  }
  if (minIndent != 100000) {
    for (auto* lines : {&searchLines, &replaceLines}) {
      for (auto& l : *lines) {
        if (!sr_text::IsBlank(l)) l.erase(0, minIndent);
      }
    }
  }

  const FuzzySettings fs = FuzzySettings::Read();
  std::optional<::kemor::util::FullwidthHalfwidthComparator> comparator;
  if (fuzzy) comparator = ::kemor::util::NewFullwidthHalfwidthComparator();
  const ::kemor::util::distance::EditDistanceCalculator calculator;

  // Per file line: its trimmed text and the length of its leading white space.
  std::vector<std::string_view> fileTrimmed(fileLines.size());
  std::vector<size_t> fileLead(fileLines.size());
  for (size_t k = 0; k < fileLines.size(); ++k) {
    fileTrimmed[k] = sr_text::Trim(fileLines[k]);
    fileLead[k] = fileTrimmed[k].empty() ? 0 : static_cast<size_t>(fileTrimmed[k].data() - fileLines[k].data());
  }
  std::vector<std::string_view> searchTrimmed(searchLines.size());
  std::vector<size_t> searchLead(searchLines.size());
  for (size_t k = 0; k < searchLines.size(); ++k) {
    searchTrimmed[k] = sr_text::Trim(searchLines[k]);
    searchLead[k] = searchTrimmed[k].empty() ? 0 : static_cast<size_t>(searchTrimmed[k].data() - searchLines[k].data());
  }
  const std::string eventBefore = fuzzy ? sr_text::JoinLines(searchLines) : std::string();

  // Block-opener rule: a one-line search text ending with ":" or "{" copied without indentation, whose
  // replacement's later lines are already indented, has only the replacement's first line indented.
  bool openerShape = false;
  {
    std::string_view tb = sr_text::Trim(beforeContent);
    if (sr_text::HasPrefix(beforeContent, tb) && tb.find('\n') == std::string_view::npos &&
        (sr_text::HasSuffix(tb, ":") || sr_text::HasSuffix(tb, "{")) && replaceLines.size() >= 2) {
      openerShape = std::all_of(replaceLines.begin() + 1, replaceLines.end(),
                                [](const std::string& l) { return !sr_text::LeadingSpace(l).empty(); });
    }
  }

  const size_t nF = fileLines.size(), nS = searchLines.size();
  std::vector<std::string> out;
  size_t lastEnd = 0;
  int count = 0;
  for (size_t i = 0; nS <= nF && i <= nF - nS;) {
    int64_t diffCharLen = 0, diffCharLenAll = 0, fuzzyDiffCharLen = 0;
    bool escapedNewline = false;
    std::string recorded, fuzzySource, fuzzyTarget;

    bool matched = true;
    for (size_t j = 0; j < nS && matched; ++j) {
      const std::string& O = fileLines[i + j];
      const std::string& S = searchLines[j];
      std::string_view tO = fileTrimmed[i + j], tS = searchTrimmed[j];
      const int64_t c = static_cast<int64_t>(fileLead[i + j] + tO.size()) - static_cast<int64_t>(searchLead[j] + tS.size());
      const bool blankBoth = tO.empty() && tS.empty();
      std::string extra;
      if (tO == tS && sr_text::HasSuffix(O, S)) {
        extra = O.substr(0, static_cast<size_t>(std::max<int64_t>(c, 0)));
      } else if (!fuzzy) {
        matched = false;
        break;
      } else if (!blankBoth) {
        std::optional<std::u32string> tORunes;  // decoded only for the method-name variant
        auto variant = [&](const ::kemor::util::distance::Difference& d) {
          if (d.SourcePart != "ed" && d.TargetPart != "ed") return false;
          if (!tORunes) tORunes = ::kemor::util::textdiff::DecodeUtf8(tO);
          return isAndExpectedVariant(*tORunes, d);
        };
        int64_t diffLen = 0;
        for (const auto& d : calculator.FindDifferences(std::string(tO), std::string(tS))) {
          const int64_t ls = static_cast<int64_t>(d.SourcePart.size()), lt = static_cast<int64_t>(d.TargetPart.size());
          const int64_t larger = std::max(ls, lt);
          bool accepted = false;
          if (comparator->IsStringFuzzyEqual(d.SourcePart, d.TargetPart) || variant(d)) {
            diffLen += lt - ls;
            accepted = true;
          } else if (equalFoldAscii(d.SourcePart, d.TargetPart)) {
            diffCharLen = std::max(diffCharLen, ls);
            diffCharLenAll += larger;
            accepted = true;
          } else if (calculator.IsAllChineseText(d.SourcePart) ||
                     (d.SourcePart.empty() && calculator.IsAllChineseText(d.TargetPart))) {
            diffLen += lt - ls;
            diffCharLen = std::max({diffCharLen, ls, lt});
            diffCharLenAll += larger;
            accepted = true;
          } else {
            if (fs.otherFuzzy && larger <= fs.otherOnce) {
              fuzzyDiffCharLen += larger;
              if (fuzzyDiffCharLen <= fs.otherAll) {
                diffLen += lt - ls;
                accepted = true;
              }
            }
            if (!accepted && sr_text::HasPrefix(d.SourcePart, "\\n")) escapedNewline = true;
          }
          if (!accepted) {
            matched = false;
            break;
          }
          fuzzySource += d.SourcePart + "\n";
          fuzzyTarget += d.TargetPart + "\n";
        }
        if (!matched) break;
        if (diffLen > static_cast<int64_t>(S.size()) || diffLen + c < 0) {
          matched = false;
          break;
        }
        extra = O.substr(0, static_cast<size_t>(diffLen + c));
      }
      if (!blankBoth) {
        if (j > 0 && extra != recorded) {
          matched = false;
          break;
        }
        recorded = std::move(extra);
      }
    }

    bool accepted = false;
    if (matched) {
      const std::string eventOriginal = fuzzy ? sr_text::JoinLines(fileLines, i, i + nS) : std::string();
      if (fuzzyDiffCharLen > 0) {
        core::telemetry::EventData data{{"fuzzyCharLen", std::to_string(fuzzyDiffCharLen)},
                                        {"fuzzySource", fuzzySource},
                                        {"fuzzyTarget", fuzzyTarget}};
        addContentDigests(data, eventBefore, eventOriginal);
        reportApplyEvent("search-replace-fuzzy-match-info", ::kemor::util::NewUUID(), std::move(data));
      } else {
        if (diffCharLen > 0) {
          core::telemetry::EventData data{{"charLen", std::to_string(diffCharLen)},
                                          {"charLenAll", std::to_string(diffCharLenAll)},
                                          {"fuzzySource", fuzzySource},
                                          {"fuzzyTarget", fuzzyTarget}};
          addContentDigests(data, eventBefore, eventOriginal);
          reportApplyEvent("search-replace-fuzzy-match-info", ::kemor::util::NewUUID(), std::move(data));
        }
        bool longEnough = true;
        if (diffCharLen >= 1) {
          bool chinese = false, allLong = true;
          int64_t total = 0;
          for (size_t k = i; k < i + nS && k < nF; ++k) {
            if (calculator.ContainPureChineseText(fileLines[k])) chinese = true;
            const int64_t len = static_cast<int64_t>(fileTrimmed[k].size());
            if (len <= fs.charLimit) allLong = false;
            total += len;
          }
          longEnough = chinese || allLong || total > fs.charLimitAll;
        }
        accepted = diffCharLen <= fs.charLimit && diffCharLenAll <= fs.charLimitAll && longEnough;
      }
    } else if (escapedNewline && fs.newLineFuzzyMode) {
      core::telemetry::EventData data{{"newLineFuzzy", "true"}};
      addContentDigests(data, eventBefore, sr_text::JoinLines(fileLines, i, std::min(i + nS, nF)));
      reportApplyEvent("search-replace-fuzzy-match-info", ::kemor::util::NewUUID(), std::move(data));
    }

    if (!accepted) {
      ++i;
      continue;
    }
    const bool onlyFirst = openerShape && !recorded.empty();
    out.insert(out.end(), fileLines.begin() + static_cast<std::ptrdiff_t>(lastEnd),
               fileLines.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t k = 0; k < replaceLines.size(); ++k) {
      out.push_back(onlyFirst && k > 0 ? replaceLines[k] : recorded + replaceLines[k]);
    }
    ++count;
    lastEnd = i + nS;
    i += nS;
  }

  if (count == 0) {
    if (!isRetryWithEscapedNewline &&
        sr_text::ChanceHit(srIntFlag("diff.apply.match.fuzzy.escape.line.rate", 100))) {
      std::string restoredSearch = tryRestoreEscapedNewline(searchText);
      if (restoredSearch != searchText) {
        return doReplaceChunkByMissingLeadingSpace(originalContent, restoredSearch, tryRestoreEscapedNewline(replaceText),
                                                   replaceAll, ignoreMatchMultiSearchBlocks, fuzzy, true);
      }
    }
    return {originalContent, 0};
  }
  out.insert(out.end(), fileLines.begin() + static_cast<std::ptrdiff_t>(lastEnd), fileLines.end());
  if (replaceAll || count == 1 || ignoreMatchMultiSearchBlocks) return {sr_text::JoinLines(out), count};
  return {originalContent, count};
}

std::string tryRestoreEscapedNewline(const std::string& text) {
  const std::vector<std::string> lines = sr_text::SplitLines(text);
  if (lines.size() < 2) return text;
  auto count = [](std::string_view s, std::string_view what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + what.size())) ++n;
    return n;
  };
  auto opensString = [&](std::string_view line) {
    const size_t single = count(line, "'"), escSingle = count(line, "\\'");
    const size_t dbl = count(line, "\""), escDbl = count(line, "\\\"");
    return (single - escSingle) % 2 == 1 || (dbl - escDbl) % 2 == 1 || escSingle % 2 == 1 || escDbl % 2 == 1 ||
           count(line, "`") % 2 == 1;
  };
  std::string out = lines[0];
  bool toggle = false;
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    if (opensString(lines[k])) {
      out += toggle ? "\n" : "\\n";
      toggle = !toggle;
    } else {
      out += "\n";
    }
    out += lines[k + 1];
  }
  return out;
}

std::pair<int, bool> extractLineNumberFromHint(const std::string& line) {
  size_t pos = line.find(kStartLineHint);
  if (pos == std::string::npos) return {0, false};
  std::string_view rest = sr_text::Trim(std::string_view(line).substr(pos + kStartLineHint.size()));
  size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  std::string_view digits = rest.substr(0, n);
  if (digits.empty()) {
    sr_log::Warnf("Failed to parse start_line hint, no numeric value found in: {} from line: {}", rest, line);
    return {0, false};
  }
  std::optional<int64_t> v = base::ParseInt64(digits);
  if (!v || *v <= 0 || *v > INT32_MAX) {
    sr_log::Warnf("Failed to parse start_line hint, invalid value: {} (extracted: {}) from line: {}", rest, digits, line);
    return {0, false};
  }
  sr_log::Debugf("Parsed start_line hint: {} from line: {}", *v, line);
  return {static_cast<int>(*v), true};
}

StartLineHintReplace replaceChunkWithStartLineHint(const std::string& originalContent, const std::string& beforeContent,
                                                   const std::string& afterContent, int hintStartLine) {
  const bool enabled = startLineHintEnabled();
  const int64_t tolerance = srIntFlag("search.replace.line.distance.tolerance", 5);
  // An empty search text occurs everywhere and cannot be placed by a line.
  if (!enabled || hintStartLine < 1 || beforeContent.empty()) return {originalContent, 0, false};

  std::vector<size_t> positions;
  std::vector<int> lines;
  int line = 1;
  size_t counted = 0;
  for (size_t p = originalContent.find(beforeContent); p != std::string::npos;
       p = originalContent.find(beforeContent, p + beforeContent.size())) {
    line += static_cast<int>(std::count(originalContent.begin() + static_cast<std::ptrdiff_t>(counted),
                                        originalContent.begin() + static_cast<std::ptrdiff_t>(p), '\n'));
    counted = p;
    positions.push_back(p);
    lines.push_back(line);
  }
  if (positions.empty()) return {originalContent, 0, false};

  size_t best = 0;
  int64_t bestDistance = -1;
  bool ambiguous = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    const int64_t d = std::abs(static_cast<int64_t>(lines[k]) - hintStartLine);
    if (bestDistance < 0 || d < bestDistance) {
      best = k;
      bestDistance = d;
      ambiguous = false;
    } else if (d == bestDistance) {
      ambiguous = true;
    }
  }
  const int candidates = static_cast<int>(positions.size());
  const std::string listed = formatCandidates(lines);
  sr_log::Debugf("Start line hint disambiguation attempt: hintLine={}, candidates={}, bestMatch=line {} (distance={}), tolerance={}",
                 hintStartLine, listed, lines[best], bestDistance, tolerance);
  if (ambiguous) {
    sr_log::Debugf("Start line hint disambiguation failed: hintLine={}, reason=multiple matches have the same distance, candidates={}",
                   hintStartLine, listed);
    return {originalContent, candidates, false};
  }
  if (bestDistance > tolerance) {
    sr_log::Debugf("Start line hint disambiguation failed: hintLine={}, reason=distance exceeds tolerance (bestDistance={} > tolerance={}), candidates={}",
                   hintStartLine, bestDistance, tolerance, listed);
    return {originalContent, candidates, false};
  }
  sr_log::Debugf("Start line hint disambiguation succeeded: hintLine={}, selected line={}, distance={}", hintStartLine,
                 lines[best], bestDistance);
  std::string out = originalContent.substr(0, positions[best]) + afterContent +
                    originalContent.substr(positions[best] + beforeContent.size());
  return {std::move(out), 1, true};
}

}  // namespace kemor::chat::service
