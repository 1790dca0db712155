#include "lang/indexer/misc/misc_splitter.h"

#include <algorithm>

#include "codesplitter/splitter/common/recursive_character.h"
#include "codesplitter/splitter/miscsplitter/position.h"
#include "codesplitter/util/util.h"
#include "tokenizer/counters.h"
#include "util/flags.h"
#include "util/language.h"
#include "util/rag/rag.h"

namespace kemor::lang::indexer::misc {

namespace cs = ::kemor::codesplitter::splitter;

MiscCodeSplitter::MiscCodeSplitter() : LenFunc(::kemor::tokenizer::GetTokenCountWithSimpleAsciiTokenizer) {}

std::shared_ptr<MiscCodeSplitter> NewMiscCodeSplitter() { return std::make_shared<MiscCodeSplitter>(); }

base::Status MiscCodeSplitter::Parse(const std::string& filePath, const std::string& code) {
  FilePath = filePath;
  Code = code;
  return base::Ok();
}

MiscCodeSplitter& MiscCodeSplitter::WithChunkSize(int chunkSize) {
  chunkSize_ = chunkSize;
  return *this;
}
MiscCodeSplitter& MiscCodeSplitter::WithStartLine(uint32_t startLine) {
  StartLine = startLine;
  return *this;
}
MiscCodeSplitter& MiscCodeSplitter::WithLenFunc(LengthFunc lenFunc) {
  LenFunc = std::move(lenFunc);
  return *this;
}
MiscCodeSplitter& MiscCodeSplitter::WithCompletion() {
  chunkSize_ = static_cast<int>(
      ::kemor::util::Flags().GetIntConfigValue("completion.similar.max.chunk.size", ::kemor::util::kFlagScopeClient, 512));
  return *this;
}

// The overlap is measured in tokens of the bytes/3 estimate: a candidate of k tokens is the last and first
// 3k bytes of the two texts.
ChunkWithPosition MiscCodeSplitter::mergeChunksWithOverlapRemovalAndPosition(const ChunkWithPosition& a,
                                                                             const ChunkWithPosition& b, int overlap) const {
  if (overlap <= 0) return cs::miscsplitter::JoinWithOverlapRemoval(a, b, 0, 0, 0);
  const int k = std::min({LenFunc(a.Content), LenFunc(b.Content), 2 * overlap});
  size_t maxLen = static_cast<size_t>(std::max(k, 0)) * 3;
  const size_t shorter = std::min(a.Content.size(), b.Content.size());
  if (maxLen > shorter) maxLen = shorter - shorter % 3;
  return cs::miscsplitter::JoinWithOverlapRemoval(a, b, maxLen, 3, 3);
}

std::vector<ChunkWithPosition> MiscCodeSplitter::mergeSmallChunksWithPosition(std::vector<ChunkWithPosition> chunks,
                                                                              int threshold, int overlap) const {
  if (chunks.size() < 2) return chunks;
  std::vector<ChunkWithPosition> result;
  size_t i = 0;
  while (i < chunks.size()) {
    ChunkWithPosition c = std::move(chunks[i]);
    ++i;
    if (LenFunc(c.Content) >= threshold) {
      result.push_back(std::move(c));
    } else if (!result.empty()) {
      result.back() = mergeChunksWithOverlapRemovalAndPosition(result.back(), c, overlap);
      while (LenFunc(result.back().Content) < threshold && i < chunks.size()) {
        result.back() = mergeChunksWithOverlapRemovalAndPosition(result.back(), chunks[i], overlap);
        ++i;
      }
    } else {
      while (i < chunks.size() && LenFunc(c.Content) < threshold) {
        c = mergeChunksWithOverlapRemovalAndPosition(c, chunks[i], overlap);
        ++i;
      }
      result.push_back(std::move(c));
    }
  }
  return result;
}

base::Result<SplitResult> MiscCodeSplitter::GetChunks() {
  std::vector<std::string> separators{"\n\n", "\n"};
  if (::kemor::util::GetLanguageByFilePath(FilePath) == "markdown") {
    separators = {"\n#{1,6} ", "```\n", "\n\\*\\*\\*+\n", "\n---+\n", "\n___+\n", "\n\n", "\n"};
  }
  cs::common::RecursiveCharacter rc = cs::common::NewRecursiveCharacter(
      {cs::common::WithSeparators(separators), cs::common::WithChunkSize(chunkSize_),
       cs::common::WithChunkOverlap(chunkSize_ / 10)});
  rc.GlueSymbolRuns = true;
  rc.TrimWhiteSpace = true;
  auto pieces = rc.SplitText(Code, separators);
  if (!pieces) return base::Fail(pieces.error());

  const cs::miscsplitter::ChunkLocator locator(Code);
  std::vector<ChunkWithPosition> located;
  located.reserve(pieces->size());
  uint32_t fromLine = 0;
  for (auto& piece : *pieces) {
    auto p = locator.Locate(piece, fromLine);
    if (p == ::kemor::codesplitter::definition::ChunkPosition{}) p = locator.Locate(piece, 0);
    ChunkWithPosition c;
    static_cast<::kemor::codesplitter::definition::ChunkPosition&>(c) = p;
    c.Content = std::move(piece);
    located.push_back(std::move(c));
    fromLine = p.StartLine + 1;
  }
  auto merged = mergeSmallChunksWithPosition(std::move(located), chunkSize_ < 500 ? 100 : 200, chunkSize_ / 10);

  SplitResult result;
  result.Chunks.reserve(merged.size());
  const std::string fileName = ::kemor::codesplitter::util::BaseName(FilePath);
  for (auto& m : merged) {
    CodeChunk c;
    c.Id = ::kemor::util::rag::GetChunkId(FilePath, m.Content);
    c.FilePath = FilePath;
    c.FileName = fileName;
    c.StartOffset = m.StartOffset;
    c.EndOffset = m.EndOffset;
    c.StartLine = m.StartLine + StartLine;
    c.EndLine = m.EndLine + StartLine;
    c.Type = "file";
    c.IndexContent = getIndexContent(m.Content);
    c.IndexFocus = getIndexFocus(extractKeywords(m.Content));
    c.CommentStartLine = -1;
    c.Content = std::move(m.Content);
    result.Chunks.push_back(std::move(c));
  }
  return result;
}

}  // namespace kemor::lang::indexer::misc
