#pragma once
// Line diffs (change statistics, unified diff and texts derived from it, line fragments with inner
// character changes), the change summary of file changes, fuzzy full-width comparison and commit tags.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "util/file_change.h"

namespace kemor::util {

struct DiffFragment {
  int StartOffset1 = 0, EndOffset1 = 0, StartOffset2 = 0, EndOffset2 = 0;
  bool operator==(const DiffFragment&) const = default;
};

struct LineFragment {
  int StartLine1 = 0, EndLine1 = 0, StartLine2 = 0, EndLine2 = 0;
  int StartOffset1 = 0, EndOffset1 = 0, StartOffset2 = 0, EndOffset2 = 0;
  std::vector<DiffFragment> InnerFragments;
};

struct DiffStats {
  std::vector<std::string> addLines, delLines;
  int addCounts = 0, delCounts = 0, modCounts = 0, addChars = 0, delChars = 0;
};

DiffStats ComputeDiff(const std::string& oldText, const std::string& newText);
base::Result<std::string> GetDiff(const std::string& oldText, const std::string& newText);
base::Result<std::vector<std::string>> GetDeletedLines(const std::string& oldText, const std::string& newText);
base::Result<std::string> GetDiffWithLineOffset(const std::string& oldText, const std::string& newText, int startLine);
bool IsWhitespaceChange(const std::string& oldText, const std::string& newText);
base::Result<std::vector<LineFragment>> ComputeLineDiff(const std::string& oldText, const std::string& newText);
std::string ConvertFileChangesToDiffString(const std::vector<FileChangeInfo>& fileChanges);

class FullwidthHalfwidthComparator {
 public:
  // Returns the half-width form and true when mapped.
  std::pair<char32_t, bool> ToHalfwidth(char32_t r) const;
  bool IsFullwidthHalfwidthEqual(char32_t a, char32_t b) const;
  bool IsStringFuzzyEqual(const std::string& s1, const std::string& s2) const;

 private:
  friend FullwidthHalfwidthComparator NewFullwidthHalfwidthComparator();
  void initMappings();
  std::map<char32_t, char32_t> fullwidthToHalfwidth;
  std::map<char32_t, char32_t> halfwidthToFullwidth;
};
FullwidthHalfwidthComparator NewFullwidthHalfwidthComparator();

std::string UnescapeUnicode(const std::string& s);
int LevenshteinDistance(const std::string& s1, const std::string& s2);
std::string FindClosestCommitTag(const std::string& invalidTag);
std::vector<std::string> ValidateAndCorrectCommitTags(const std::vector<std::string>& tags);

namespace textdiff {
// Lines keeping their line feeds, with a line feed added to the last piece.
std::vector<std::string> SplitLines(const std::string& s);
std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);

struct OpCode {
  char tag;  // 'e'qual, 'r'eplace, 'd'elete, 'i'nsert
  int i1, i2, j1, j2;
};
// Ratcliff-Obershelp matching with the automatic junk heuristic.
std::vector<OpCode> LineOpCodes(const std::vector<std::string>& a, const std::vector<std::string>& b);

// A character diff: pieces of -1 (delete), 0 (equal), +1 (insert) with their text.
std::vector<std::pair<int, std::string>> CharDiff(const std::string& a, const std::string& b);
}  // namespace textdiff

}  // namespace kemor::util
