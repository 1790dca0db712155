#pragma once
// The one door through which the retrieval engines turn a workspace file into chunk records: the
// pre-filter, chat chunks (the code splitter entry; XML through its chat splitter) and completion chunks
// (the language completion splitters).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lang/indexer/splitter.h"

namespace kemor::lang::indexer::rag {

inline constexpr int kChatChunkSize = 500;

// True when the file is not to be indexed: under 20 or over 300,000 bytes, at most 2 lines, or a line
// longer than 2,048 bytes.
bool isNeedFilterContent(std::string_view content);

// "chat" and "memory": chat chunks of size 500; "completion": completion chunks; anything else (letter
// case counts) fails with "not support index type".
base::Result<SplitResult> SplitCodeChunksByIndexType(const std::string& indexType, const std::string& workspace,
                                                     const std::string& filePath, std::string_view code);

// The registered chat splitter of "xml" and "markdown" files (their own sizes); else a misc splitter of
// chunkSize.
std::shared_ptr<CodeSplitter> GetChatCodeSplitter(const std::string& workspace, const std::string& filePath, int chunkSize);

base::Result<SplitResult> SplitChatChunks(const std::string& workspace, const std::string& filePath, std::string_view code,
                                          int chunkSize);

// Fails with "not support language" for a language without a completion splitter and for test files.
base::Result<SplitResult> SplitCompletionChunks(const std::string& workspace, const std::string& filePath, std::string_view code);

using ChatSplitterBuilder = std::function<std::shared_ptr<CodeSplitter>(const std::string& workspace)>;
using CompletionSplitterBuilder = std::function<std::shared_ptr<CompletionSplitter>()>;

// Language name -> completion splitter builder. The language packages add their builders at start, before
// any chunking runs; afterwards it is only read.
std::map<std::string, CompletionSplitterBuilder>& LangCompletionSplitters();

}  // namespace kemor::lang::indexer::rag
