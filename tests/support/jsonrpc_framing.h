#pragma once
// Content-Length framing of JSON-RPC messages, for test peers on both sides of a stream:
//   "Content-Length: <n>\r\n\r\n<n bytes of JSON>"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::testing {

// One frame around `body`.
std::string EncodeFrame(std::string_view body);

// Incremental decoder: feed bytes as they arrive (split or several frames at once), take bodies out.
// Other header lines (Content-Type, ...) are skipped; header names are case-insensitive.
class FrameDecoder {
 public:
  // Headers longer than this without the blank line are an error.
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete body; nullopt when more bytes are needed; an error for a malformed header
  // (the decoder stays failed after that).
  base::Result<std::optional<std::string>> Next();
  // Bytes received but not yet returned.
  size_t Buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::optional<base::Error> failed_;
};

}  // namespace kemor::testing
