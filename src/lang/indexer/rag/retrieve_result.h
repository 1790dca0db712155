#pragma once
// temporary: replaced by the real package (retrieval engines). What one retriever found: its source and
// the scored chunks.
#include <string>
#include <vector>

#include "lang/definition/code_chunk.h"

namespace kemor::lang::indexer::rag {

struct RetrieveChunk {
  lang::definition::CodeChunk CodeChunk;
  double Score = 0;
};

struct RetrieveResult {
  std::string Source;
  std::vector<RetrieveChunk> Chunks;
};

}  // namespace kemor::lang::indexer::rag
