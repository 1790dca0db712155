#pragma once
// Cutting a text by separators tried in order, recursing into pieces still too large, and packing small
// neighbours into documents with an overlap. The knobs after KeepSeparator serve the near-twin splitters
// of the misc and Markdown text chunkers; the defaults are the code splitter's rules.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codesplitter/splitter/common/options.h"

namespace kemor::codesplitter::splitter::common {

struct RecursiveCharacter {
  std::vector<std::string> Separators;
  int ChunkSize = 0;
  int ChunkOverlap = 0;
  LengthFunc LenFunc;
  bool KeepSeparator = true;
  // Glue splits that are mostly punctuation to their followers before packing.
  bool GlueSymbolRuns = false;
  // Documents trimmed of all white space at both ends (else of line feeds only).
  bool TrimWhiteSpace = false;
  // Recurse with the whole separator list (the next one present is chosen) instead of the rest.
  bool RecurseWithAll = false;
  // Write a warning for a document that grows past ChunkSize.
  bool WarnLongChunk = false;

  base::Result<std::vector<std::string>> SplitText(std::string_view text, const std::vector<std::string>& separators) const;
};

RecursiveCharacter NewRecursiveCharacter(const std::vector<Option>& opts);

struct MergeRules {
  bool TrimWhiteSpace = false;
  bool WarnLongChunk = false;
};

std::vector<std::string> mergeSplits(const std::vector<std::string>& splits, std::string_view separator, int chunkSize,
                                     int chunkOverlap, const LengthFunc& lenFunc, MergeRules rules = {});
// The docs joined by separator, line feeds (or, with trimWhiteSpace, all white space) stripped from both ends.
std::string joinDocs(const std::vector<std::string>& docs, std::string_view separator, bool trimWhiteSpace = false);

// Cuts text at every occurrence of separator; an empty separator cuts into UTF-8 characters.
std::vector<std::string> SplitBySeparator(std::string_view text, std::string_view separator);

}  // namespace kemor::codesplitter::splitter::common
