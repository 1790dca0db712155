#include "codesplitter/splitter/common/options.h"

#include "codesplitter/helper/token.h"

namespace kemor::codesplitter::splitter::common {

Options::Options() : LenFunc(helper::GetTokenCountWithSimpleAsciiTokenizer) {}

Option WithSeparators(std::vector<std::string> separators) {
  return [separators = std::move(separators)](Options& o) { o.Separators = separators; };
}
Option WithChunkSize(int chunkSize) {
  return [chunkSize](Options& o) { o.ChunkSize = chunkSize; };
}
Option WithChunkOverlap(int chunkOverlap) {
  return [chunkOverlap](Options& o) { o.ChunkOverlap = chunkOverlap; };
}
Option WithStartLine(uint32_t startLine) {
  return [startLine](Options& o) { o.StartLine = startLine; };
}
Option WithStartOffset(uint32_t startOffset) {
  return [startOffset](Options& o) { o.StartOffset = startOffset; };
}
Option WithLenFunc(LengthFunc lenFunc) {
  return [lenFunc = std::move(lenFunc)](Options& o) { o.LenFunc = lenFunc; };
}

Options BuildOptions(const std::vector<Option>& opts) {
  Options o;
  for (const auto& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

}  // namespace kemor::codesplitter::splitter::common
