#include "codesplitter/splitter/miscsplitter/position.h"

#include <algorithm>

namespace kemor::codesplitter::splitter::miscsplitter {

ChunkLocator::ChunkLocator(std::string_view text) : text_(text) {
  lineStarts_.push_back(0);
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    lineStarts_.push_back(nl + 1);
  }
}

uint32_t ChunkLocator::LineOf(size_t offset) const {
  // The number of line feeds before offset.
  auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  return static_cast<uint32_t>(it - lineStarts_.begin() - 1);
}

definition::ChunkPosition ChunkLocator::Locate(std::string_view chunk, uint32_t fromLine) const {
  size_t from = 0;
  if (fromLine > 0) {
    if (fromLine >= lineStarts_.size()) return {};
    from = lineStarts_[fromLine];
    if (from >= text_.size()) return {};
  }
  const size_t start = text_.find(chunk, from);
  if (start == std::string_view::npos) return {};
  definition::ChunkPosition p;
  p.StartOffset = static_cast<uint32_t>(start);
  p.EndOffset = static_cast<uint32_t>(start + chunk.size());
  p.StartLine = LineOf(start);
  p.EndLine = LineOf(start + chunk.size());  // the line feeds before the end
  return p;
}

definition::ChunkPosition GetChunkPositionFromLine(std::string_view chunk, std::string_view text, uint32_t fromLine) {
  return ChunkLocator(text).Locate(chunk, fromLine);
}

}  // namespace kemor::codesplitter::splitter::miscsplitter
