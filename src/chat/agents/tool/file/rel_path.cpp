#include "chat/agents/tool/file/rel_path.h"

#include <vector>

#include "util/paths.h"
#include "util/utf8.h"
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kemor::chat::agents::tool::file {
namespace {

std::vector<std::string_view> Elements(std::string_view p) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    if (slash > start) {
      std::string_view e = p.substr(start, slash - start);
      if (e != ".") out.push_back(e);
    }
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> RelPath(std::string_view base, std::string_view target) {
  std::string b = ::kemor::util::pathx::Clean(base);
  std::string t = ::kemor::util::pathx::Clean(target);
  bool absB = !b.empty() && b[0] == '/';
  bool absT = !t.empty() && t[0] == '/';
  if (absB != absT) return std::nullopt;
  if (b == t) return std::string(".");
  auto be = Elements(b);
  auto te = Elements(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  // a relative base that climbs above its start cannot be reversed
  for (size_t i = common; i < be.size(); ++i) {
    if (be[i] == "..") return std::nullopt;
  }
  std::string out;
  for (size_t i = common; i < be.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < te.size(); ++i) {
    if (!out.empty()) out += '/';
    out += te[i];
  }
  return out.empty() ? std::string(".") : out;
}

bool ClimbsOut(std::string_view rel) { return rel == ".." || rel.starts_with("../"); }

}  // namespace kemor::chat::agents::tool::file

namespace kemor::chat::agents::tool::file {

std::string LastPathElement(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        n += 8;
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++n;
      ++i;
      continue;
    }
    size_t len = 0;
    (void)::kemor::util::DecodeRune(s, i, len);
    i += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; count < n && pos < s.size(); ++count) {
    size_t len = 0;
    (void)::kemor::util::DecodeRune(s, pos, len);
    pos += len == 0 ? 1 : len;
  }
  return s.substr(0, std::min(pos, s.size()));
}

}  // namespace kemor::chat::agents::tool::file
