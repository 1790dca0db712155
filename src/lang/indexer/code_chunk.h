#pragma once
// One chunk of indexed code or wiki text as the search tools hand it out.
#include <cstdint>
#include <string>

namespace kemor::lang::indexer {

struct CodeChunk {
  std::string FilePath;
  std::string FileName;
  uint32_t StartLine = 0;  // 0-based for semantic hits
  uint32_t EndLine = 0;
  std::string Type;    // "code", "symbol", "wiki", ...
  std::string Source;  // "wiki" for wiki chunks
  std::string WikiId;
  std::string WikiTitle;
  std::string WikiSubtitle;
};

}  // namespace kemor::lang::indexer
