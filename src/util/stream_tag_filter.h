#pragma once
// Filters for streamed model text that work chunk by chunk, even when a tag is split across
// chunks: the block filter drops a tagged section with its tags; the stripper drops only the tags.

#include <string>
#include <string_view>

namespace kemor::util {

class StreamTagBlockFilter {
 public:
  StreamTagBlockFilter(std::string startTag, std::string endTag)
      : startTag_(std::move(startTag)), endTag_(std::move(endTag)) {}
  // The text that may be shown now.
  std::string FilterChunk(std::string_view chunk);
  // What is held back when outside a block, else empty; clears it.
  std::string Flush();

 private:
  std::string startTag_, endTag_;
  bool inBlock_ = false;
  std::string tail_;
};

class StreamTagStripper {
 public:
  StreamTagStripper(std::string startTag, std::string endTag)
      : startTag_(std::move(startTag)), endTag_(std::move(endTag)) {}
  std::string StripChunk(std::string_view chunk);
  // What is held back, inside a block or not; clears it.
  std::string Flush();

 private:
  std::string startTag_, endTag_;
  bool inBlock_ = false;
  std::string tail_;
};

// The end piece of text from its last "<" when that piece is a proper beginning of tag, else empty.
std::string_view keepPossibleTagPrefix(std::string_view text, std::string_view tag);

}  // namespace kemor::util
