#pragma once
// The length measure of the Markdown text splitters.
#include <string_view>

namespace kemor::lang::markdown::tokenizer {

class TikToken {
 public:
  virtual ~TikToken() = default;
  virtual int Tokenize(std::string_view text) const = 0;
};

// Bytes / 4, rounded down; 1 for texts of at most 4 bytes.
class SimpleTokenizer final : public TikToken {
 public:
  int Tokenize(std::string_view text) const override { return text.size() > 4 ? static_cast<int>(text.size() / 4) : 1; }
};

}  // namespace kemor::lang::markdown::tokenizer
