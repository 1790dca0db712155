#pragma once
// The line splitter: a text cut at blank lines and line ends into positioned chunks, neighbours merged
// while they fit 1.2 x the chunk size, the text they repeat dropped.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codesplitter/splitter/common/options.h"

namespace kemor::codesplitter::splitter::miscsplitter {

struct ChunkWithPosition : definition::ChunkPosition {
  std::string Content;
};

// chunk1 followed by chunk2 less the longest head of chunk2 that ends chunk1, tried from maxLen bytes down
// to minLen in steps of step; the position runs from chunk1's start to chunk2's end.
ChunkWithPosition JoinWithOverlapRemoval(const ChunkWithPosition& chunk1, const ChunkWithPosition& chunk2, size_t maxLen,
                                         size_t minLen, size_t step);

class MiscCodeSplitter final : public common::Splitter {
 public:
  explicit MiscCodeSplitter(const common::Options& o);

  base::Status Parse(const std::string& filePath, const std::string& code) override;
  base::Result<definition::SplitResult> GetChunks() override;
  // The chunks of code as GetChunks gives them after Parse(filePath, code), without keeping a copy.
  base::Result<definition::SplitResult> Split(const std::string& filePath, std::string_view code) const;

  std::vector<ChunkWithPosition> mergeSmallChunksWithPosition(std::vector<ChunkWithPosition> chunks, int overlapSize) const;
  ChunkWithPosition mergeChunksWithOverlapRemovalAndPosition(const ChunkWithPosition& chunk1, const ChunkWithPosition& chunk2,
                                                             int overlapSize) const;

  common::SplitterCommonData Common;
  uint32_t StartLine = 0;
  uint32_t StartOffset = 0;
};

std::shared_ptr<MiscCodeSplitter> NewMiscCodeSplitter(const std::vector<common::Option>& opts);
std::shared_ptr<MiscCodeSplitter> NewMiscCodeSplitter(const common::Options& o);

}  // namespace kemor::codesplitter::splitter::miscsplitter
