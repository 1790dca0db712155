#pragma once
// The Chinese word segmenter's tokenizer, as far as the full-text filters need it: its stop-word set.
// The set is read once per process from jieba's stop list (`jieba/stop_words.utf8` in the resource
// folder): its trimmed, non-empty lines, without the entries that hold ASCII letters or digits, so it
// holds punctuation and Chinese function words only.
#include <memory>
#include <string_view>
#include <unordered_set>
#include <string>

namespace kemor::tokenizer {

class JiebaTokenizer {
 public:
  // Exact, case-sensitive membership.
  bool IsStop(std::string_view word) const;

 private:
  friend std::shared_ptr<JiebaTokenizer> NewJiebaTokenizer(bool enableSynonym);
  explicit JiebaTokenizer(std::shared_ptr<const std::unordered_set<std::string>> stop) : stop_(std::move(stop)) {}
  std::shared_ptr<const std::unordered_set<std::string>> stop_;
};

// The first call loads the stop list (a failure is logged as "load stop dict error: <cause>" and leaves
// the set empty); later calls share it.
std::shared_ptr<JiebaTokenizer> NewJiebaTokenizer(bool enableSynonym);

// Reads a stop list in jieba's format: one entry a line.
std::unordered_set<std::string> ParseStopWords(std::string_view text);

}  // namespace kemor::tokenizer
