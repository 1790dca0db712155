#pragma once
// Text analysis of the full-text indexes: a tokenizer cuts a field's text into tokens, token filters
// change the stream in order, and an analyzer is a tokenizer with its filters. Tokenizers, token
// filters and analyzers are found by name in process-wide registries of constructors.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::storage::blevesearch {

enum class TokenType { AlphaNumeric = 0, Ideographic, Numeric, Single };

struct Token {
  std::string Term;
  int Start = 0;     // offset of the token in the field's text
  int End = 0;       // offset just past it
  int Position = 0;  // 1-based
  TokenType Type = TokenType::AlphaNumeric;
  bool KeyWord = false;
};
using TokenStream = std::vector<Token>;

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual TokenStream Tokenize(std::string_view text) const = 0;
};

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual TokenStream Filter(TokenStream input) const = 0;
};

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  virtual TokenStream Analyze(std::string_view text) const = 0;
};

// A tokenizer followed by token filters in order.
class DefaultAnalyzer final : public Analyzer {
 public:
  DefaultAnalyzer(std::shared_ptr<const Tokenizer> tokenizer, std::vector<std::shared_ptr<const TokenFilter>> filters)
      : tokenizer_(std::move(tokenizer)), filters_(std::move(filters)) {}
  TokenStream Analyze(std::string_view text) const override;

 private:
  std::shared_ptr<const Tokenizer> tokenizer_;
  std::vector<std::shared_ptr<const TokenFilter>> filters_;
};

// The settings of a registry entry as a mapping names them (none of the built-in ones reads any).
using AnalysisConfig = std::map<std::string, std::string>;

using TokenizerConstructor = std::function<base::Result<std::shared_ptr<const Tokenizer>>(const AnalysisConfig&)>;
using TokenFilterConstructor = std::function<base::Result<std::shared_ptr<const TokenFilter>>(const AnalysisConfig&)>;
using AnalyzerConstructor = std::function<base::Result<std::shared_ptr<const Analyzer>>(const AnalysisConfig&)>;

// Each name registers once; a second registration fails and keeps the first.
base::Status RegisterTokenizer(const std::string& name, TokenizerConstructor ctor);
base::Status RegisterTokenFilter(const std::string& name, TokenFilterConstructor ctor);
base::Status RegisterAnalyzer(const std::string& name, AnalyzerConstructor ctor);

// Builds a registered entry; fails for an unknown name ("no token filter with name 'x' registered").
base::Result<std::shared_ptr<const Tokenizer>> NewTokenizer(const std::string& name, const AnalysisConfig& config = {});
base::Result<std::shared_ptr<const TokenFilter>> NewTokenFilter(const std::string& name,
                                                               const AnalysisConfig& config = {});
base::Result<std::shared_ptr<const Analyzer>> NewAnalyzer(const std::string& name, const AnalysisConfig& config = {});

// Built in: the tokenizers "unicode" (words at Unicode word boundaries; punctuation and spaces
// dropped) and "single" (the whole text as one token), the filter "to_lower", and the analyzers
// "keyword" (single) and "standard" (unicode, to_lower).
inline constexpr const char* kUnicodeTokenizer = "unicode";
inline constexpr const char* kSingleTokenizer = "single";
inline constexpr const char* kToLowerFilter = "to_lower";
inline constexpr const char* kKeywordAnalyzer = "keyword";
inline constexpr const char* kStandardAnalyzer = "standard";

}  // namespace kemor::storage::blevesearch
