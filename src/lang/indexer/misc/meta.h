#pragma once
// The meta record of a file without a parser of its own: its skeleton of brace blocks as prompt context.
#include <string>
#include <vector>

#include "lang/indexer/splitter.h"

namespace kemor::lang::indexer::misc {

struct LineBlock {
  std::string Line;  // the opening line with the lines gathered above it
  std::vector<std::string> Body;
  std::vector<LineBlock> Children;
};

struct MiscLangMeta {
  ::kemor::lang::indexer::MetaFile MetaFile;
  std::string Code;

  const ::kemor::lang::indexer::MetaFile& GetMetaFile() const { return MetaFile; }
  const std::string& GetMetaKey() const { return MetaFile.FileFullPath; }
  // Declarations with bodies kept only for record-like blocks; the plain file for listed languages.
  std::string GetMetaPrompt() const;
};

}  // namespace kemor::lang::indexer::misc
