#pragma once
// Text helpers of the local apply: line endings, blank edges, indentation, the similarity measures and
// line matching that locate model output in a file, and the removal of the two marker comments models
// write into edit proposals: the elision line "... existing code ..." and the deletion comment (a comment
// line whose text begins with "Deleted:" or "删除:").
//
// Texts are UTF-8 with "\n" line breaks; lines are the pieces between "\n" characters, so a text ending
// with "\n" has a final empty line. Lengths are bytes unless characters are named.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemor::chat::service {

inline constexpr std::string_view kExistingCodeMarker = "... existing code ...";
inline constexpr std::string_view kDeletedMarker = "Deleted:";
inline constexpr std::string_view kDeletedMarkerZh = "删除:";

// kind "0": every fromLF becomes toLF. kind "1": the same, but only when preContent holds toLF and
// content does not. Any other kind: content unchanged.
std::string TransLF(const std::string& content, const std::string& fromLF, const std::string& toLF,
                    const std::string& preContent, const std::string& kind);

// content without its leading blank lines and its trailing white space.
std::string removeSideSpaceLine(const std::string& content);
// 1 - (character edit distance / longer length) over the texts' trimmed lines, each followed by "\n".
double calLevensheinSimilarity(const std::string& text1, const std::string& text2);
// Share of the lines of text2 (blank ones counted) that are not comments, are longer than 3 bytes
// trimmed, and occur in text1.
double calSameSimiliarity(const std::string& text1, const std::string& text2);
// Levenshtein similarity + 2 x shared lines, over the texts without elision lines and deletion prefixes.
double calMergedSimilarity(const std::string& text1, const std::string& text2);
bool matchLine(const std::string& line1, const std::string& line2);
// (every line of the shorter block matches its counterpart, both have as many lines)
std::pair<bool, bool> compareBlockContainsEquals(const std::string& block1, const std::string& block2);

// Drops deletion-comment lines (and the commented-out lines of a "/*" ... "*/" deletion block).
std::string removeCommentLineBlock(const std::string& content);
std::string _removeCommentLineBlock(const std::string& content, std::string_view targetRemoveComment);
// The line after its deletion-comment prefix ("// Deleted:"), or the line unchanged.
std::string removeDeltaPrefixLine(const std::string& line);
std::string _removeDeltaPrefixLine(const std::string& line, std::string_view targetRemoveComment);
// Deletion-comment lines get their marker word exchanged; every line is followed by "\n".
std::string fixRemoveCommentLineBlock(const std::string& content, std::string_view sourceRemoveComment,
                                      std::string_view targetRemoveComment);
// targetCode without elision lines and deletion comments, one final "\n" removed. The first two
// arguments are not used.
std::string adjustApplyContent(const std::string& originalContent, const std::string& modificationCode,
                               const std::string& targetCode);
// A comment line holding the elision marker: "// " or "# " right before it, only white space before.
bool isElisionLine(std::string_view line);
// The leading white space of the first non-blank line with the shortest one; empty when none.
std::string getMinIndent(const std::vector<std::string>& lines);

namespace apply_text {

// Unicode white space as the apply understands it.
bool IsSpaceRune(char32_t r);
// s without leading and trailing Unicode white space.
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);
bool IsBlank(std::string_view s);
// The leading white space of a line (empty for a blank line).
std::string_view LeadingSpace(std::string_view line);
// Splits at every "\n"; an empty text is one empty line.
std::vector<std::string> SplitLines(std::string_view s);
std::string JoinLines(const std::vector<std::string>& lines, size_t from, size_t to);
std::string JoinLines(const std::vector<std::string>& lines);
// Character (code point) edit distance.
int CharLevenshtein(std::string_view a, std::string_view b);
// A draw of 0..99 from a generator seeded with the current time is below percent.
bool ChanceHit(int64_t percent);
bool HasPrefix(std::string_view s, std::string_view p);
bool HasSuffix(std::string_view s, std::string_view p);
bool Contains(std::string_view s, std::string_view p);
// Every occurrence of from replaced (an empty from changes nothing).
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// Checked element access: an index out of range throws std::out_of_range.
const std::string& LineAt(const std::vector<std::string>& lines, int64_t idx);

}  // namespace apply_text

}  // namespace kemor::chat::service
