#pragma once
// What every file splitter shares: its options with their defaults, its contract and its common head.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codesplitter/definition/chunk.h"

namespace kemor::codesplitter::splitter::common {

// A size measure: text -> estimated tokens.
using LengthFunc = std::function<int(std::string_view)>;

class Splitter {
 public:
  virtual ~Splitter() = default;
  // The chunks of the file last given to Parse.
  virtual base::Result<definition::SplitResult> GetChunks() = 0;
  virtual base::Status Parse(const std::string& filePath, const std::string& code) = 0;
};

struct Options {
  int ChunkSize = 500;
  int ChunkOverlap = 50;
  std::vector<std::string> Separators{"\n\n", "\n"};
  LengthFunc LenFunc;  // the bytes/3 estimate
  bool KeepSeparator = true;
  uint32_t StartLine = 0;
  uint32_t StartOffset = 0;
  std::shared_ptr<Splitter> DownGradeSplitter;
  bool CodeBlocks = false;
  bool ReferenceLinks = false;
  Options();
};

using Option = std::function<void(Options&)>;

Option WithSeparators(std::vector<std::string> separators);
Option WithChunkSize(int chunkSize);
Option WithChunkOverlap(int chunkOverlap);
Option WithStartLine(uint32_t startLine);
Option WithStartOffset(uint32_t startOffset);
Option WithLenFunc(LengthFunc lenFunc);

// The defaults with opts applied in order.
Options BuildOptions(const std::vector<Option>& opts);

struct SplitterCommonData {
  std::string FilePath;
  std::string Code;
  int ChunkSize = 0;
  int ChunkOverlap = 0;
  LengthFunc LenFunc;
};

}  // namespace kemor::codesplitter::splitter::common
