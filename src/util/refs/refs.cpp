#include "util/refs/refs.h"

#include "util/utf8.h"

namespace kemor::util::refs {

int longestCommonPrefix(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  int n = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = 1, lb = 1;
    char32_t ca = DecodeRune(a, i, la), cb = DecodeRune(b, j, lb);
    if (ca != cb || (ca == kReplacementChar && a.substr(i, la) != b.substr(j, lb))) break;
    i += la;
    j += lb;
    ++n;
  }
  return n;
}

}  // namespace kemor::util::refs
