#pragma once
// The pre-tokeniser of the cl100k family: cuts text into the pieces that byte-pair encoding then
// merges. Written by hand because the table's split pattern ends in a look-ahead,
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|
//   \s*[\r\n]+|\s+(?!\S)|\s+
// and gives the pieces a backtracking engine gives for it. Invalid UTF-8 bytes count as punctuation,
// one byte each.

#include <string_view>

namespace kemor::agent_graph::tokenizer {

// The split pattern this pre-tokeniser implements, as the rank files spell it.
inline constexpr std::string_view kCl100kPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Walks the pieces of one text (which must outlive the splitter).
class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}
  // The next piece, never empty; false at the end of the text.
  bool Next(std::string_view& piece);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace kemor::agent_graph::tokenizer
