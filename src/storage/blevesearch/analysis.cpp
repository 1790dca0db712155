#include "storage/blevesearch/analysis.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <mutex>

#include "base/error.h"
#include "util/utf8.h"

namespace kemor::storage::blevesearch {

namespace {

template <class Ctor>
struct AnalysisRegistry {
  std::mutex mu;
  std::map<std::string, Ctor> entries;
};

template <class Ctor>
base::Status RegisterIn(AnalysisRegistry<Ctor>& r, const char* kind, const std::string& name, Ctor ctor) {
  std::lock_guard lock(r.mu);
  if (!r.entries.emplace(name, std::move(ctor)).second) return base::Failf("{} {} already registered", kind, name);
  return base::Ok();
}

template <class Ctor>
auto BuildFrom(AnalysisRegistry<Ctor>& r, const char* kind, const std::string& name, const AnalysisConfig& config)
    -> decltype(std::declval<Ctor>()(config)) {
  Ctor ctor;
  {
    std::lock_guard lock(r.mu);
    auto it = r.entries.find(name);
    if (it == r.entries.end()) return base::Failf("no {} with name '{}' registered", kind, name);
    ctor = it->second;
  }
  return ctor(config);
}

// ---- built-in tokenizers and filters ----

class UnicodeTokenizer final : public Tokenizer {
 public:
  TokenStream Tokenize(std::string_view text) const override {
    TokenStream out;
    if (text.empty()) return out;
    thread_local std::unique_ptr<icu::BreakIterator> words;
    UErrorCode status = U_ZERO_ERROR;
    if (!words) {
      words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) {
        words.reset();
        return out;
      }
    }
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return out;
    words->setText(ut, status);
    int32_t start = words->first();
    int position = 0;
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
      const int32_t rule = words->getRuleStatus();
      if (rule < UBRK_WORD_NONE_LIMIT) continue;
      Token t;
      t.Term = std::string(text.substr(start, end - start));
      t.Start = start;
      t.End = end;
      t.Position = ++position;
      t.Type = rule < UBRK_WORD_NUMBER_LIMIT   ? TokenType::Numeric
               : rule < UBRK_WORD_LETTER_LIMIT ? TokenType::AlphaNumeric
                                               : TokenType::Ideographic;
      out.push_back(std::move(t));
    }
    // The iterator keeps a pointer to the text: leave it on an empty one.
    words->setText(icu::UnicodeString());
    utext_close(ut);
    return out;
  }
};

class SingleTokenizer final : public Tokenizer {
 public:
  TokenStream Tokenize(std::string_view text) const override {
    Token t;
    t.Term = std::string(text);
    t.End = static_cast<int>(text.size());
    t.Position = 1;
    t.Type = TokenType::AlphaNumeric;
    return {std::move(t)};
  }
};

class ToLowerFilter final : public TokenFilter {
 public:
  TokenStream Filter(TokenStream input) const override {
    for (auto& t : input) {
      std::string lower;
      lower.reserve(t.Term.size());
      for (size_t i = 0; i < t.Term.size();) {
        const unsigned char c = static_cast<unsigned char>(t.Term[i]);
        if (c < 0x80) {
          lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
          ++i;
          continue;
        }
        size_t len = 0;
        const char32_t r = util::DecodeRune(t.Term, i, len);
        if (r == util::kReplacementChar && len == 1) {
          lower += t.Term[i];  // an invalid byte stays as it is
        } else {
          util::AppendRune(lower, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
        }
        i += len;
      }
      t.Term = std::move(lower);
    }
    return input;
  }
};

AnalysisRegistry<TokenizerConstructor>& Tokenizers() {
  static auto* r = new AnalysisRegistry<TokenizerConstructor>{
      {},
      {{kUnicodeTokenizer,
        [](const AnalysisConfig&) -> base::Result<std::shared_ptr<const Tokenizer>> {
          return std::make_shared<UnicodeTokenizer>();
        }},
       {kSingleTokenizer, [](const AnalysisConfig&) -> base::Result<std::shared_ptr<const Tokenizer>> {
          return std::make_shared<SingleTokenizer>();
        }}}};
  return *r;
}

AnalysisRegistry<TokenFilterConstructor>& TokenFilters() {
  static auto* r = new AnalysisRegistry<TokenFilterConstructor>{
      {},
      {{kToLowerFilter, [](const AnalysisConfig&) -> base::Result<std::shared_ptr<const TokenFilter>> {
          return std::make_shared<ToLowerFilter>();
        }}}};
  return *r;
}

AnalysisRegistry<AnalyzerConstructor>& Analyzers() {
  static auto* r = new AnalysisRegistry<AnalyzerConstructor>{
      {},
      {{kKeywordAnalyzer,
        [](const AnalysisConfig&) -> base::Result<std::shared_ptr<const Analyzer>> {
          return std::make_shared<DefaultAnalyzer>(std::make_shared<SingleTokenizer>(),
                                                   std::vector<std::shared_ptr<const TokenFilter>>{});
        }},
       {kStandardAnalyzer, [](const AnalysisConfig&) -> base::Result<std::shared_ptr<const Analyzer>> {
          return std::make_shared<DefaultAnalyzer>(
              std::make_shared<UnicodeTokenizer>(),
              std::vector<std::shared_ptr<const TokenFilter>>{std::make_shared<ToLowerFilter>()});
        }}}};
  return *r;
}

}  // namespace

TokenStream DefaultAnalyzer::Analyze(std::string_view text) const {
  TokenStream s = tokenizer_->Tokenize(text);
  for (const auto& f : filters_) s = f->Filter(std::move(s));
  return s;
}

base::Status RegisterTokenizer(const std::string& name, TokenizerConstructor ctor) {
  return RegisterIn(Tokenizers(), "tokenizer", name, std::move(ctor));
}
base::Status RegisterTokenFilter(const std::string& name, TokenFilterConstructor ctor) {
  return RegisterIn(TokenFilters(), "token filter", name, std::move(ctor));
}
base::Status RegisterAnalyzer(const std::string& name, AnalyzerConstructor ctor) {
  return RegisterIn(Analyzers(), "analyzer", name, std::move(ctor));
}

base::Result<std::shared_ptr<const Tokenizer>> NewTokenizer(const std::string& name, const AnalysisConfig& config) {
  return BuildFrom(Tokenizers(), "tokenizer", name, config);
}
base::Result<std::shared_ptr<const TokenFilter>> NewTokenFilter(const std::string& name, const AnalysisConfig& config) {
  return BuildFrom(TokenFilters(), "token filter", name, config);
}
base::Result<std::shared_ptr<const Analyzer>> NewAnalyzer(const std::string& name, const AnalysisConfig& config) {
  return BuildFrom(Analyzers(), "analyzer", name, config);
}

}  // namespace kemor::storage::blevesearch
