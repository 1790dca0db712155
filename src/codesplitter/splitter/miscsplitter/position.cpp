#include "codesplitter/splitter/miscsplitter/position.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codesplitter/util/util.h"

namespace kemor::codesplitter::splitter::miscsplitter {

ChunkLocator::ChunkLocator(std::string_view text) : text_(text) {
  lineStarts_.push_back(0);
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: lines of code are short, a library call per line costs more than the scan.
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
    for (; found != 0; found &= found - 1) lineStarts_.push_back(i + static_cast<size_t>(std::countr_zero(found)) + 1);
  }
#endif
  for (size_t nl = text.find('\n', i); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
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
  const size_t start = util::Find(text_, chunk, from);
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
