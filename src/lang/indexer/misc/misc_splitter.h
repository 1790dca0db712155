#pragma once
// The language-neutral chunker: a file cut along blank lines and line ends into chunks of about a chunk
// size, located in the file, small neighbours merged, each with keyword text for the full-text index.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codesplitter/splitter/common/options.h"
#include "codesplitter/splitter/miscsplitter/misc_splitter.h"
#include "codesplitter/splitter/miscsplitter/position.h"
#include "lang/indexer/splitter.h"

namespace kemor::lang::indexer::misc {

using ChunkWithPosition = ::kemor::codesplitter::splitter::miscsplitter::ChunkWithPosition;
using ::kemor::codesplitter::splitter::miscsplitter::GetChunkPositionFromLine;
using LengthFunc = ::kemor::codesplitter::splitter::common::LengthFunc;

class MiscCodeSplitter final : public CodeSplitter {
 public:
  MiscCodeSplitter();

  base::Status Parse(const std::string& filePath, const std::string& code) override;
  base::Result<SplitResult> GetChunks() override;
  void Close() override {}

  int GetChunkSize() const { return chunkSize_; }
  MiscCodeSplitter& WithChunkSize(int chunkSize);
  MiscCodeSplitter& WithStartLine(uint32_t startLine);
  MiscCodeSplitter& WithLenFunc(LengthFunc lenFunc);
  // The chunk size of the "completion.similar.max.chunk.size" flag (512 by default).
  MiscCodeSplitter& WithCompletion();

  std::vector<ChunkWithPosition> mergeSmallChunksWithPosition(std::vector<ChunkWithPosition> chunks, int threshold,
                                                              int overlap) const;
  ChunkWithPosition mergeChunksWithOverlapRemovalAndPosition(const ChunkWithPosition& a, const ChunkWithPosition& b,
                                                             int overlap) const;

  // Keyword text of one chunk.
  std::vector<std::string> extractKeywords(std::string_view chunk) const;
  std::string getIndexFocus(const std::vector<std::string>& words) const;
  static std::string getIndexContent(std::string_view chunk);

  std::string FilePath;
  std::string Code;
  uint32_t StartLine = 0;
  LengthFunc LenFunc;

 private:
  int chunkSize_ = 500;
};

std::shared_ptr<MiscCodeSplitter> NewMiscCodeSplitter();

// Keyword helpers, exposed for their tests.
std::vector<std::string> removeDuplicates(const std::vector<std::string>& words);
std::vector<std::string> getTopWords(std::string_view text, size_t n);

}  // namespace kemor::lang::indexer::misc
