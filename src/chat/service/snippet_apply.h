#pragma once
// The apply-content dispatcher and the snippet form of an apply answer. In the snippet form the model
// returns only the changed pieces, each with the 0-based line range it replaces:
//
//   <修改片段>
//   起始行号：3
//   结束行号：5
//   修改后片段：
//   ...new lines...
//   </修改片段>
//
// Stated ranges are often a few lines off, so each snippet is paired with the block of the modification
// code (the model's earlier proposal, elided by "... existing code ..." lines) it came from, its range is
// corrected by anchoring the block's first and last lines in the file, the snippet is re-indented to the
// file, and the pieces are stitched together with the unchanged lines.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chat/service/apply_result.h"

namespace kemor::definition {
struct ApplySnippet;
}  // namespace kemor::definition

namespace kemor::chat::service {

// Apply versions: "0" snippets, "1" full code, "2" search/replace blocks, "3" the answer is the file,
// "4" no change. Any other version returns the file with the error "version error". The file's text and
// the modification code have "\r\n" turned into "\n" first; the answer is not converted.
ApplyResult GetApplyFullContent(const std::string& originalContent, const std::string& applyContent,
                                const std::string& modificationCode, const std::string& version,
                                const std::string& requestId);

// Snippet form. A start or end line that is not an integer fails with "Parse apply content error"; an
// unexpected failure is caught, stored in DiffApplyErrorMap under requestId and returned as an empty
// content with no parts and no error (the caller falls back to a full apply).
ApplyResult getApplyFullContentBySnippet(const std::string& originalContent, const std::string& applyContent,
                                         const std::string& modificationCode, const std::string& requestId);
// Full-code form: the code between the answer's tags or code fences, without elision and deletion comments.
ApplyResult getApplyFullContentByFullCode(const std::string& originalContent, const std::string& applyContent,
                                          const std::string& modificationCode, const std::string& requestId);

// The modification code cut at its elision lines into its non-blank blocks (lines each followed by "\n").
std::vector<std::string> splitModificationCode(const std::string& modificationCode);

// A block paired with a snippet: 2 equal line by line, 1 the shorter matches the start of the longer
// (the most similar such block), 0 none matched and the expected block was taken.
struct BlockMatch {
  std::string block;
  int index = -1;
  int kind = 0;
};
// Pairs a snippet with a block, visiting the blocks cyclically from idx; the chosen block is consumed
// (emptied in blocks) unless it matched equal.
BlockMatch matchModificationBlock(std::vector<std::string>& blocks, const std::string& partContent, int idx);

// The snippet with StartLine and EndLine corrected against the file.
definition::ApplySnippet adjustStartEndNo(const std::string& originCode, const definition::ApplySnippet& snippet);

// A start or end line anchored in the file: the line, whether one was found, and the block line at which
// the match ended (-1 when the whole block anchored at once).
struct LineAnchor {
  int line = -1;
  bool found = false;
  int blockIdx = -1;
};
LineAnchor adjustStartNo(const std::vector<std::string>& fileLines, int startIdx, int startLine, int endLine, int base,
                         const std::vector<std::string>& targetBlockLines);
LineAnchor adjustEndNo(const std::vector<std::string>& fileLines, int endIdx, int startLine, int endLine, int base,
                       const std::vector<std::string>& targetBlockLines);
// Start and end of an insert-only snippet.
std::pair<int, int> adjustForMultiContent(const std::vector<std::string>& fileLines, int startIdx, int endIdx,
                                          int startLine, int endLine, int base,
                                          const std::vector<std::string>& targetBlockLines);
// The best first (last) line of targetLines around base, and its number of matched lines; -1, -1 when
// none.
std::pair<int, int> adjustLineNoBegin(const std::vector<std::string>& fileLines, int base,
                                      const std::vector<std::string>& targetLines, int limit);
std::pair<int, int> adjustLineNoEnd(const std::vector<std::string>& fileLines, int base,
                                    const std::vector<std::string>& targetLines, int limit);
// (matched lines, candidate line, score)
std::tuple<int, int, double> adjustLineNoBeginScore(const std::vector<std::string>& fileLines,
                                                    const std::vector<std::string>& targetLines, int idx, int delta);
std::tuple<int, int, double> adjustLineNoEndScore(const std::vector<std::string>& fileLines,
                                                  const std::vector<std::string>& targetLines, int idx, int delta);
// line is a block line, targetLine a file line.
bool lineIsAdd(const std::string& line, const std::string& targetLine);
bool lineIsEdit(const std::string& line, const std::string& targetLine, bool strict);
// content re-indented to the file's line at startLine when the content is indented less.
std::string adjustIndentation(const std::string& content, const std::vector<std::string>& fileLines, int startLine,
                              int endLine);

}  // namespace kemor::chat::service
