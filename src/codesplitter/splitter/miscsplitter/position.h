#pragma once
// Where a piece of a text lies: byte offsets and lines of its first occurrence at or after a line.
#include <cstdint>
#include <string_view>
#include <vector>

#include "codesplitter/definition/chunk.h"

namespace kemor::codesplitter::splitter::miscsplitter {

// All zero when the piece is not found, or fromLine or its first byte lies past the text.
definition::ChunkPosition GetChunkPositionFromLine(std::string_view chunk, std::string_view text, uint32_t fromLine);

// The same search over one text many times, with its line starts counted once.
class ChunkLocator {
 public:
  explicit ChunkLocator(std::string_view text);
  definition::ChunkPosition Locate(std::string_view chunk, uint32_t fromLine) const;

 private:
  uint32_t LineOf(size_t offset) const;

  std::string_view text_;
  std::vector<size_t> lineStarts_;  // byte offset of each line (split at "\n")
};

}  // namespace kemor::codesplitter::splitter::miscsplitter
