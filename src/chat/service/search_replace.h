#pragma once
// Search/replace apply: a model answer of blocks
//
//   <<<<<<< SEARCH            (optionally "@start_line=<n>")
//   text to find
//   =======
//   text to put in its place
//   >>>>>>> REPLACE           (">>>>>>> REPLACE*": every occurrence)
//
// applied one after the other to a file's text. Each block is located by a cascade that grows more
// tolerant step by step: exact, exact without the final line break, line by line ignoring indentation,
// and line by line with a few differing characters (full/half width, letter case, Chinese text, small
// other differences). Pure text work; side effects are log lines, telemetry and DiffApplyErrorMap.

#include <string>
#include <utility>

#include "chat/service/apply_result.h"

namespace kemor::chat::service {

// Applies every block of applyContent to originalContent. parts holds the content alone; errorMsg
// collects one message per failed block; err is set only when no block was applied. modificationCode
// is not used. An unexpected failure is caught, stored in DiffApplyErrorMap under requestId and returned
// as an error with an empty content.
ApplyResult GetApplyFullContentBySearchReplace(const std::string& originalContent, const std::string& applyContent,
                                               const std::string& modificationCode, const std::string& requestId,
                                               bool ignoreMatchMultiSearchBlocks);

// The text after one block and the match count: 0 not found (text unchanged), 1 replaced, 2 or more found
// that many times (text unchanged unless every occurrence was to be replaced or several are allowed).
struct ChunkReplace {
  std::string content;
  int count = 0;
};

// One block: the cascade, and again with both texts cut to their content between line breaks.
ChunkReplace replaceChunk(const std::string& originalContent, const std::string& beforeContent,
                          const std::string& afterContent, bool replaceAll, bool ignoreMatchMultiSearchBlocks,
                          const std::string& requestId);
// One run of the cascade.
ChunkReplace replaceChunkByPerfectOrWhiteSpaceOrFuzzy(const std::string& originalContent,
                                                      const std::string& beforeContent,
                                                      const std::string& afterContent, bool replaceAll,
                                                      bool ignoreMatchMultiSearchBlocks, const std::string& requestId);
// Exact substring matching.
ChunkReplace replaceChunkByPerfect(const std::string& originalContent, const std::string& beforeContent,
                                   const std::string& afterContent, bool replaceAll,
                                   bool ignoreMatchMultiSearchBlocks);
// The line-by-line matcher (indentation-tolerant; with fuzzy, also a few differing characters).
ChunkReplace doReplaceChunkByMissingLeadingSpace(const std::string& originalContent, const std::string& beforeContent,
                                                 const std::string& afterContent, bool replaceAll,
                                                 bool ignoreMatchMultiSearchBlocks, bool fuzzy,
                                                 bool isRetryWithEscapedNewline);
// Line breaks that split a string literal become the two characters backslash and "n" again.
std::string tryRestoreEscapedNewline(const std::string& text);
// The positive number after "@start_line=" in a block's opening line, and whether there was one.
std::pair<int, bool> extractLineNumberFromHint(const std::string& line);

struct StartLineHintReplace {
  std::string content;
  int candidates = 0;  // exact occurrences considered
  bool replaced = false;
};
// Picks the occurrence nearest to the hinted line (1-based) when that is unambiguous and within the
// tolerance, and replaces it alone.
StartLineHintReplace replaceChunkWithStartLineHint(const std::string& originalContent, const std::string& beforeContent,
                                                   const std::string& afterContent, int hintStartLine);

}  // namespace kemor::chat::service
