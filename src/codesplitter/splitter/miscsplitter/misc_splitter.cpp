#include "codesplitter/splitter/miscsplitter/misc_splitter.h"

#include <algorithm>

#include "codesplitter/helper/token.h"
#include "codesplitter/splitter/common/recursive_character.h"
#include "codesplitter/splitter/miscsplitter/position.h"
#include "codesplitter/util/util.h"

namespace kemor::codesplitter::splitter::miscsplitter {

ChunkWithPosition JoinWithOverlapRemoval(const ChunkWithPosition& chunk1, const ChunkWithPosition& chunk2, size_t maxLen,
                                         size_t minLen, size_t step) {
  ChunkWithPosition out;
  out.StartOffset = chunk1.StartOffset;
  out.StartLine = chunk1.StartLine;
  out.EndOffset = chunk2.EndOffset;
  out.EndLine = chunk2.EndLine;
  const std::string_view a(chunk1.Content);
  const std::string_view b(chunk2.Content);
  maxLen = std::min({maxLen, a.size(), b.size()});
  size_t cut = 0;
  if (step > 0 && minLen > 0 && maxLen >= minLen) {
    for (size_t len = maxLen;; len -= step) {
      if (a.substr(a.size() - len) == b.substr(0, len)) {
        cut = len;
        break;
      }
      if (len < minLen + step) break;
    }
  }
  out.Content.reserve(a.size() + b.size() - cut);
  out.Content.append(a);
  out.Content.append(b.substr(cut));
  return out;
}

MiscCodeSplitter::MiscCodeSplitter(const common::Options& o) : StartLine(o.StartLine), StartOffset(o.StartOffset) {
  Common.ChunkSize = o.ChunkSize;
  Common.ChunkOverlap = o.ChunkOverlap;
  Common.LenFunc = o.LenFunc;
}

std::shared_ptr<MiscCodeSplitter> NewMiscCodeSplitter(const common::Options& o) {
  return std::make_shared<MiscCodeSplitter>(o);
}

std::shared_ptr<MiscCodeSplitter> NewMiscCodeSplitter(const std::vector<common::Option>& opts) {
  return NewMiscCodeSplitter(common::BuildOptions(opts));
}

base::Status MiscCodeSplitter::Parse(const std::string& filePath, const std::string& code) {
  Common.FilePath = filePath;
  Common.Code = code;
  return base::Ok();
}

ChunkWithPosition MiscCodeSplitter::mergeChunksWithOverlapRemovalAndPosition(const ChunkWithPosition& chunk1,
                                                                             const ChunkWithPosition& chunk2,
                                                                             int overlapSize) const {
  if (overlapSize <= 0) return JoinWithOverlapRemoval(chunk1, chunk2, 0, 0, 0);
  return JoinWithOverlapRemoval(chunk1, chunk2, static_cast<size_t>(overlapSize) * 6, 6, 1);
}

std::vector<ChunkWithPosition> MiscCodeSplitter::mergeSmallChunksWithPosition(std::vector<ChunkWithPosition> chunks,
                                                                               int overlapSize) const {
  if (chunks.size() < 2) return chunks;
  const int limit = static_cast<int>(static_cast<double>(Common.ChunkSize) * 1.2);
  const auto& size = Common.LenFunc ? Common.LenFunc : common::LengthFunc(helper::GetTokenCountWithSimpleAsciiTokenizer);
  // The byte estimate of two texts joined needs no joined copy.
  const auto* plain = size.target<int (*)(std::string_view)>();
  const bool bySize = plain != nullptr && *plain == &helper::GetTokenCountWithSimpleAsciiTokenizer;
  std::vector<ChunkWithPosition> out;
  out.push_back(std::move(chunks.front()));
  std::string joined;
  auto joinedSize = [&](const std::string& a, const std::string& b) {
    if (bySize) return helper::SimpleAsciiTokenCountOfSize(a.size() + b.size());
    joined.assign(a);
    joined.append(b);
    return size(joined);
  };
  for (size_t i = 1; i < chunks.size(); ++i) {
    if (joinedSize(out.back().Content, chunks[i].Content) > limit) {
      out.push_back(std::move(chunks[i]));
    } else {
      out.back() = mergeChunksWithOverlapRemovalAndPosition(out.back(), chunks[i], overlapSize);
    }
  }
  return out;
}

base::Result<definition::SplitResult> MiscCodeSplitter::GetChunks() { return Split(Common.FilePath, Common.Code); }

base::Result<definition::SplitResult> MiscCodeSplitter::Split(const std::string& filePath, std::string_view code) const {
  common::RecursiveCharacter rc = common::NewRecursiveCharacter(
      {common::WithSeparators({"\n\n", "\n"}), common::WithChunkSize(Common.ChunkSize),
       common::WithChunkOverlap(Common.ChunkSize / 10)});
  auto pieces = rc.SplitText(code, rc.Separators);
  if (!pieces) return base::Fail(pieces.error());
  const ChunkLocator locator(code);
  std::vector<ChunkWithPosition> located;
  located.reserve(pieces->size());
  uint32_t fromLine = 0;
  for (auto& piece : *pieces) {
    definition::ChunkPosition p = locator.Locate(piece, fromLine);
    if (p == definition::ChunkPosition{}) p = locator.Locate(piece, 0);
    ChunkWithPosition c;
    static_cast<definition::ChunkPosition&>(c) = p;
    c.Content = std::move(piece);
    located.push_back(std::move(c));
    fromLine = p.StartLine + 1;
  }
  auto merged = mergeSmallChunksWithPosition(std::move(located), Common.ChunkSize / 10);
  definition::SplitResult result;
  result.Chunks.reserve(merged.size());
  const std::string fileName = util::BaseName(filePath);
  for (auto& m : merged) {
    definition::Chunk c;
    c.Id = util::GetChunkId(filePath, m.Content);
    c.FileName = fileName;
    c.FilePath = filePath;
    c.StartOffset = m.StartOffset + StartOffset;
    c.EndOffset = m.EndOffset + StartOffset;
    c.StartLine = m.StartLine + StartLine;
    c.EndLine = m.EndLine + StartLine;
    c.Content = std::move(m.Content);
    result.Chunks.push_back(std::move(c));
  }
  return result;
}

}  // namespace kemor::codesplitter::splitter::miscsplitter
