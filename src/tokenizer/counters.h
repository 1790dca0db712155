#pragma once
// Token estimates that cost no encoder: byte counts, the chunk count of a file, and the forwarders to
// the model family's byte-pair counter.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kemor::tokenizer {

// Bytes / 3, rounded down; 1 for texts of at most 3 bytes (the empty text included).
inline int SimpleAsciiTokenCountOfSize(size_t bytes) { return bytes > 3 ? static_cast<int>(bytes / 3) : 1; }
inline int GetTokenCountWithSimpleAsciiTokenizer(std::string_view text) { return SimpleAsciiTokenCountOfSize(text.size()); }

// A token count as a length in bytes.
inline int64_t GetAsciiCountWithSimpleAsciiTokenizer(int64_t tokens) { return tokens * 3; }

// 1 up to 1500 bytes, else size / 1500 rounded up.
inline int64_t GetChunkCountWithFileSize(int64_t size) { return size <= 1500 ? 1 : (size + 1499) / 1500; }

// The byte-pair count of the model family.
int64_t CalDravoTokenCount(std::string_view text);
int64_t GetDravoTokenSize(std::string_view text);

}  // namespace kemor::tokenizer
