#pragma once
// Word-level edit distance with common prefix and suffix, and character edit scripts grouped into runs.

#include <string>
#include <tuple>
#include <vector>

namespace kemor::util::distance {

// dist, prefixLen, suffixLen
std::tuple<int, int, int> CalculateWordLevenshtein(const std::vector<std::string>& str1,
                                                   const std::vector<std::string>& str2);

struct Operation {
  std::string Type;  // "替换", "删除" or "插入"
  int Position = 0;
  char32_t OldChar = 0;
  char32_t NewChar = 0;
};

struct Difference {
  std::string SourcePart;
  std::string TargetPart;
  int StartPosition = 0;
};

class EditDistanceCalculator {
 public:
  std::pair<int, std::vector<Operation>> CalculateEditDistanceWithOperations(const std::string& str1,
                                                                             const std::string& str2) const;
  std::vector<Difference> FindDifferences(const std::string& str1, const std::string& str2) const;
  bool IsAllChineseText(const std::string& text) const;
  bool ContainPureChineseText(const std::string& text) const;

 private:
  static bool isChineseChar(char32_t r);
  static bool isPureChineseChar(char32_t r);
};

}  // namespace kemor::util::distance
