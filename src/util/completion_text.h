#pragma once
// Text helpers around the caret for completions: editor positions to character offsets, the text
// before and after the caret, the identifier being typed, the caret in a parsed copy of the file, and
// clean-up of a model's completion (caret placeholder, quotes, brackets, repeated code).
// Offsets, columns and lengths count code points.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::util {

// A zero-based position in a text; the fields are read after truncation to integers.
struct Position {
  double Line = 0;
  double Character = 0;
};
using BracketPairs = std::vector<std::pair<char32_t, char32_t>>;

// (offset, valid, whyInvalid)
std::tuple<int, bool, std::string> RuneOffsetForPosition(const std::u32string& contents, const Position& p);
base::Result<std::string> GetPrevContent(std::string_view contents, const Position& p);
base::Result<std::string> GetPostContent(std::string_view contents, const Position& p, int length);
// Never fails: falls back to the whole parsed content.
std::string GetParsedPrevContent(std::string_view parsedContents, std::string_view rawContents, std::string_view prevToken,
                                 const Position& p);

struct LineContext {
  std::string prevToken;
  std::string currentLine;
  std::string linePrefix;
  std::string lineSuffix;
};
// The context, and the error "invalid line num ..." / "invalid col num ..." (currentLine is kept for
// the latter).
std::pair<LineContext, base::Status> GetCurrentLineContext(std::string_view content, int lineNum, int colNum,
                                                           bool canPrevTokenStartWithNum,
                                                           const std::u32string& extraAllowedChars);
std::string getPrevToken(const std::u32string& linePrefix, bool canPrevTokenStartWithNum,
                         const std::u32string& extraAllowedChars);

std::string AddPlaceholder(std::string_view content);
std::string FixQuotes(std::string_view content);
bool IsForOrIfStmt(std::string_view line);
std::string CloseBrackets(std::string_view prefix, std::string_view suffix, std::string_view prevToken,
                          std::string_view content, const BracketPairs& bracketPairs);
std::string TrimBrackets(std::string_view linePrefix, std::string_view lineSuffix, std::string_view content,
                         const BracketPairs& bracketPairs);
std::string RemoveSurplusBracket(std::string_view prefix, std::string_view suffix, std::string_view content,
                                 const BracketPairs& bracketPairs);
bool RepeatCodeTokens(std::string_view linePrefix, std::string_view item, std::string_view lineSuffix,
                      std::string_view prevToken);

}  // namespace kemor::util
