#pragma once
// Cutting code into tokens: the camel-case splitter and the pattern tokenizer with its three modes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kemor::tokenizer {

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual base::Result<std::vector<std::string>> Tokenize(std::string_view code) const = 0;
  virtual base::Result<std::string> Untokenize(std::string_view text) const = 0;
};

// Every match of one pattern, left to right: words only, words with a following "(" kept, or the default
// mode in which the tokens join back to the input.
class SimpleTokenizer final : public Tokenizer {
 public:
  SimpleTokenizer() = default;
  SimpleTokenizer(bool mergeSymbol, bool onlyWords) : mergeSymbol_(mergeSymbol), onlyWords_(onlyWords) {}
  base::Result<std::vector<std::string>> Tokenize(std::string_view code) const override;
  base::Result<std::string> Untokenize(std::string_view text) const override { return std::string(text); }

 private:
  bool mergeSymbol_ = false;
  bool onlyWords_ = false;
};

SimpleTokenizer NewSimpleTokenizer();

// The parts of an identifier (case, digit and symbol runs) joined by single spaces; invalid UTF-8 is
// returned unchanged.
std::string CamelCaseTokenizer(std::string_view text);

}  // namespace kemor::tokenizer
