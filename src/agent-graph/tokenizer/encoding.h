#pragma once
// A byte-pair encoding of the cl100k family: the ranks of byte sequences, the special tokens and the
// pre-tokeniser of split.h. Immutable once loaded; safe to use from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kemor::agent_graph::tokenizer {

class Encoding {
 public:
  // Reads a rank file in the JSON form the tiktoken packages ship: {"pat_str": ..., "special_tokens":
  // {text: id}, "bpe_ranks": "<label> <first rank> <base64 token> ..."}. The split pattern must be
  // the one split.h implements.
  static base::Result<std::shared_ptr<const Encoding>> LoadFile(const std::string& path);
  static base::Result<std::shared_ptr<const Encoding>> Parse(std::string_view json_text);

  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  // The number of tokens of text, special-token text counted as special tokens.
  int64_t Count(std::string_view text) const;
  // The token ids of text, special-token text encoded as special tokens.
  std::vector<uint32_t> Encode(std::string_view text) const;

  size_t RankCount() const;

 private:
  struct Impl;
  explicit Encoding(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemor::agent_graph::tokenizer
