#pragma once
// The result the codebase tools ("search_codebase", "search_symbol", "lsp") return: a type name and a
// result whose kind the type names.
#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "lang/indexer/code_chunk.h"

namespace kemor::codebase {

struct SemanticSearchResult {
  std::vector<lang::indexer::CodeChunk> Documents;
};

struct GraphNode {
  std::string NodeName;
  std::string NodeType;
  std::string Filepath;
  int32_t StartLine = 0;
  int32_t EndLine = 0;
};

struct SymbolWithSnippet {
  GraphNode Node;
  std::string Snippet;
};

struct SymbolSearchResult {
  std::vector<SymbolWithSnippet> Symbols;
};

inline constexpr const char* kResultTypeSemanticSearch = "semantic_search";
inline constexpr const char* kResultTypeSymbolSearch = "symbol_search";

// Result holds a std::shared_ptr to SemanticSearchResult or SymbolSearchResult (or another kind).
struct CodebaseToolResult {
  std::string Type;
  std::any Result;
  std::string Error;
  const std::string& GetType() const { return Type; }
  const std::any& GetResult() const { return Result; }
};

}  // namespace kemor::codebase
