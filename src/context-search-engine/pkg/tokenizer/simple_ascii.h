#pragma once
// The rough token estimate of a text: its length in bytes divided by 3, and 1 for 3 bytes or less.
#include <cstdint>
#include <string_view>

namespace kemor::context_search_engine::pkg::tokenizer {

inline int64_t GetTokenCountWithSimpleAsciiTokenizer(std::string_view text) {
  return text.size() > 3 ? static_cast<int64_t>(text.size() / 3) : 1;
}

}  // namespace kemor::context_search_engine::pkg::tokenizer
