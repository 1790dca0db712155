#pragma once
// Repairs of model edit output and checks of an applied result: Mermaid fences and "\n" escapes,
// text appended after the code, missing elision lines in Java modifications, Korean text that replaced
// Chinese text, deleted important HTML tags, code deleted that the edit never proposed, no change at all,
// and the file's lint problems after a write.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"

namespace kemor::chat::service {

inline constexpr std::string_view kCheckDeleteImportantTag = "diff_check_type_error_delete_important_tag";
inline constexpr std::string_view kCheckDelete = "diff_check_type_error_delete";
inline constexpr std::string_view kCheckDeleteByFix = "diff_check_type_error_delete_by_fix";
inline constexpr std::string_view kCheckKoreanReplace = "diff_check_type_korean_replace";
inline constexpr std::string_view kCheckNullFix = "diff_check_type_null_fix";
inline constexpr std::string_view kCheckLint = "diff_check_type_lint";

inline constexpr std::string_view kFixMethodAddPre = "|fix_method_by_add_pre_existing_code";
inline constexpr std::string_view kFixMethodAddSuffix = "|fix_method_by_add_suffix_existing_code";
inline constexpr std::string_view kFixMethodAddMiddle = "|fix_method_by_add_middle_existing_code";

// The applied text with broken Mermaid fences and escaped line breaks repaired; originalContent when
// both the applied text and the modification are blank. applyContent, method and filePath are unused.
std::string checkValidContent(const std::string& afterContent, const std::string& originalContent,
                              const std::string& applyContent, const std::string& modificationCode,
                              const std::string& method, const std::string& filePath);
// The applied text cut after its last line that ends the file before or the modification, when only
// non-blank text follows that line.
std::string removeUselessContent(const std::string& originalCode, const std::string& modificationCode,
                                 const std::string& afterContent);

struct FixedModification {
  std::string modification;
  bool applied = false;
  std::string methods;
};
// Adds missing elision lines to a modification (head and middle for Java, tail for any language).
FixedModification fixModification(const std::string& originalCode, const std::string& modification);

struct CharReplacementFix {
  std::string content;
  bool invalid = false;   // Korean text the file and the modification never had
  bool repaired = false;  // a replacement pair was made
};
CharReplacementFix fixInvalidCharReplacement(const std::string& beforeContent, const std::string& afterContent,
                                             const std::string& modificationCode);
// Whether content touches an important tag whose open/close balance the edit changed (to non-zero).
std::pair<bool, std::string> containsImportantTag(const std::string& content, const std::string& originalContent,
                                                  const std::string& afterContent);

std::vector<definition::DiffApplyCheckResult> CheckApplyResult(
    const std::string& originalContent, const std::string& afterContent, const std::string& modificationCode,
    const std::vector<definition::DiffApplyPartContent>& partContents);
std::pair<std::string, bool> FixKoreanReplace(const std::string& originalContent, const std::string& afterContent,
                                              const std::vector<definition::DiffApplyCheckResult>& checkResults);
std::pair<std::string, bool> FixImportantTagDeletion(const std::string& originalContent,
                                                     const std::string& afterContent,
                                                     const std::vector<definition::DiffApplyCheckResult>& checkResults);

struct LintCheck {
  std::vector<definition::DiffApplyCheckResult> results;  // at most one
  base::Status status;
};
// The file's error problems after a write, from the language server in remote agent mode, else from the
// editor. "pom.xml" files are skipped.
LintCheck checkLintResult(const base::Context& ctx, const std::string& filePath,
                          const definition::DiffApplyParams& originParams, const std::string& version);

namespace apply_check {
// Runs of characters of one class (Chinese or Korean) with their byte offsets.
struct CharRun {
  std::string text;
  size_t offset = 0;
};
std::vector<CharRun> ChineseRuns(const std::string& s);
std::vector<CharRun> KoreanRuns(const std::string& s);
// A draw of 0..99 is at most rate.
bool RateAtMost(int64_t rate);
// Delay before the lint request; tests shorten it.
void SetLintDelayForTest(int64_t millis);
}  // namespace apply_check

}  // namespace kemor::chat::service
