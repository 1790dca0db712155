#pragma once
// The token filter "camelCaseExt": keeps every token and adds the words an identifier is made of
// (JSONParserError: JSONParserError, JSON, Parser, Error), leaving out parts that are stop words of
// the Chinese word segmenter.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/blevesearch/analysis.h"

namespace kemor::tokenizer {
class JiebaTokenizer;
}

namespace kemor::storage::blevesearch {

inline constexpr const char* kCamelCaseExtFilter = "camelCaseExt";

// The parts of one term: a space goes between a run of capitals and a capitalised word, between a
// lower-case letter or digit and a capital, between a non-digit and a digit, between a digit and a
// non-digit, and after a run of characters that are neither ASCII letters, digits nor white space
// when a letter or digit follows (in that order, each over the result of the one before); then
// the text is trimmed and split at every single space, so two spaces give an empty part.
std::vector<std::string> splitCamelCase(std::string_view term);

class CamelcaseExtFilter final : public TokenFilter {
 public:
  explicit CamelcaseExtFilter(std::shared_ptr<tokenizer::JiebaTokenizer> tokenizer)
      : tokenizer_(std::move(tokenizer)) {}
  // Positions run 1, 2, ... over the output; a part's offsets count characters from its token's
  // start, each part starting where the last kept one ended.
  TokenStream Filter(TokenStream input) const override;

 private:
  std::shared_ptr<tokenizer::JiebaTokenizer> tokenizer_;
};

// Registers the filter under "camelCaseExt" once per process; later calls do nothing.
void RegisterCamelCaseExt();

}  // namespace kemor::storage::blevesearch
