#pragma once
// What the language splitters make and how they are driven: chat splitters give retrieval chunks,
// completion splitters give the windows of code completion.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lang/indexer/code_chunk.h"

namespace kemor::lang::indexer {

struct SplitResult {
  std::vector<CodeChunk> Chunks;
};

class CodeSplitter {
 public:
  virtual ~CodeSplitter() = default;
  virtual void Close() = 0;
  virtual base::Result<SplitResult> GetChunks() = 0;
  virtual base::Status Parse(const std::string& filePath, const std::string& code) = 0;
};

struct CompletionChunk {
  std::string Content;
  std::string FilePath;
  int StartLine = 0;
  int EndLine = 0;
  std::string MatchContent;
  std::string Focus;
};

class CompletionSplitter {
 public:
  virtual ~CompletionSplitter() = default;
  virtual base::Status Parse(const std::string& filePath, const std::string& code) = 0;
  virtual base::Result<std::vector<CompletionChunk>> GetChunks() = 0;
  virtual base::Result<CompletionChunk> GetCursorChunk(int row, int column) = 0;
  virtual void Close() = 0;
};

// "test" for test files by name or folder, else "normal".
std::string DetectCodeCategory(std::string_view filePath);

struct MetaFile {
  std::string FileName;
  std::string FileFullPath;
};

}  // namespace kemor::lang::indexer
