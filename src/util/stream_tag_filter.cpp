#include "util/stream_tag_filter.h"

namespace kemor::util {

std::string_view keepPossibleTagPrefix(std::string_view text, std::string_view tag) {
  size_t lt = text.rfind('<');
  if (lt == std::string_view::npos) return {};
  std::string_view piece = text.substr(lt);
  if (piece.size() < tag.size() && tag.substr(0, piece.size()) == piece) return piece;
  return {};
}

namespace {
// One pass shared by both filters; keepInside says whether text inside a block is shown.
std::string Process(std::string_view chunk, const std::string& startTag, const std::string& endTag, bool& inBlock,
                    std::string& tail, bool keepInside) {
  if (chunk.empty()) return "";
  std::string work = tail + std::string(chunk);
  tail.clear();
  std::string out;
  std::string_view rest(work);
  while (!rest.empty()) {
    if (!inBlock) {
      size_t at = rest.find(startTag);
      if (at == std::string_view::npos) {
        std::string_view keep = keepPossibleTagPrefix(rest, startTag);
        out.append(rest.substr(0, rest.size() - keep.size()));
        tail.assign(keep);
        return out;
      }
      out.append(rest.substr(0, at));
      rest.remove_prefix(at + startTag.size());
      inBlock = true;
    } else {
      size_t at = rest.find(endTag);
      if (at == std::string_view::npos) {
        std::string_view keep = keepPossibleTagPrefix(rest, endTag);
        if (keepInside) out.append(rest.substr(0, rest.size() - keep.size()));
        tail.assign(keep);
        return out;
      }
      if (keepInside) out.append(rest.substr(0, at));
      rest.remove_prefix(at + endTag.size());
      inBlock = false;
    }
  }
  return out;
}
}  // namespace

std::string StreamTagBlockFilter::FilterChunk(std::string_view chunk) {
  return Process(chunk, startTag_, endTag_, inBlock_, tail_, false);
}

std::string StreamTagBlockFilter::Flush() {
  std::string out = inBlock_ ? std::string() : std::move(tail_);
  tail_.clear();
  return out;
}

std::string StreamTagStripper::StripChunk(std::string_view chunk) {
  return Process(chunk, startTag_, endTag_, inBlock_, tail_, true);
}

std::string StreamTagStripper::Flush() {
  std::string out = std::move(tail_);
  tail_.clear();
  return out;
}

}  // namespace kemor::util
