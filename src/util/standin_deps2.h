#pragma once
// Least interfaces of neighbouring packages that are not built yet; replaced when they land.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kemor::util::standin {

// Changed-file record: four texts.
struct FileChangeInfo {
  std::string FilePath;
  std::string OriginalContent;
  std::string ModifiedContent;
  std::string EditMode;
};

// Byte offsets and zero-based rows of a source text; both zero for "none".
struct OffsetRange {
  uint32_t StartOffset = 0;
  uint32_t EndOffset = 0;
  bool operator==(const OffsetRange&) const = default;
};
struct LineRange {
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  bool operator==(const LineRange&) const = default;
};
// A zero-based position in a text; the fields are read after truncation to integers.
struct Position {
  double Line = 0;
  double Character = 0;
};
// A code snippet attached to a chat: only the fields read here.
struct CodeReference {
  std::string FileName;
  std::string Code;
  bool operator==(const CodeReference&) const = default;
};


}  // namespace kemor::util::standin
