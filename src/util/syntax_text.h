#pragma once
// Text cut out of parsed source: declaration headers without bodies, a node's code with the comments
// just above it, comment block ranges, a line window around the caret inside a function, the
// indentation of a block, the identifier chain before the caret, and query texts for the node-pattern
// walker.

#include <tree_sitter/api.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util {

// Byte offsets and zero-based rows of a source text; both zero for "none".
struct OffsetRange {
  uint32_t StartOffset = 0;
  uint32_t EndOffset = 0;
  bool operator==(const OffsetRange&) const = default;
};
struct LineRange {
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  bool operator==(const LineRange&) const = default;
};

// Node types that never belong to a declaration header.
extern const std::unordered_map<std::string, bool> ExcludeHeaderNodeTypes;

struct HeaderRange {
  TSPoint minStartPoint{0, 0};
  uint32_t minStartByte = 0;
  TSPoint maxEndPoint{0, 0};
  uint32_t maxEndByte = 0;
};

HeaderRange GetNodeHeaderRange(TSNode node, bool ignoreAnnotation,
                               const std::unordered_map<std::string, bool>* externalExcludeNodeTypes);
std::string GetNodeHeaderCode(std::string_view code, TSNode node, bool ignoreAnnotation);
std::string GetNodeHeaderCodeExt(std::string_view code, TSNode node, bool ignoreAnnotation,
                                 const std::vector<std::string>& externalExcludeNodeTypes);
std::string GetNodeHeaderCodeWithIndent(std::string_view code, TSNode node, bool ignoreAnnotation);
std::string GetNodeHeaderRangeByField(std::string_view code, TSNode node);
std::string GetNodeCode(std::string_view code, TSNode node, bool requireWholeLine, bool withBlockComment);
void TraversePrevComments(TSNode node, const std::function<void(TSNode)>& action);
OffsetRange GetPrevCommentRange(TSNode node);
LineRange GetPrevCommentLineRange(TSNode node);
// (startLine, endLine); the error "cursor not in function area" when row is outside the function.
std::pair<std::pair<uint32_t, uint32_t>, base::Status> GetContextInFunctionArea(uint32_t row, uint32_t funcStartLine,
                                                                               uint32_t funcEndLine,
                                                                               uint32_t contextLineCount);
// (indent type: "\t", " " or "", amount)
std::pair<std::string, int> InspectIndentation(std::string_view code);
std::string GetIdentifierByCaret(std::string_view content, int row, int column, const std::u32string& extraAllowedChars);
std::string BuildQueryTemplate(const std::vector<std::string>& allParentTypes,
                               const std::vector<std::string>& secondTypePatterns,
                               const std::vector<std::string>& childQueryExprs);

}  // namespace kemor::util
