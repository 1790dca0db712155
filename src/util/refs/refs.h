#pragma once
// Orders references so that their concatenated text shares the longest beginning with an earlier
// ordering's text, for the model service's prompt-prefix cache. Greedy, one element at a time.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kemor::util::refs {

// Number of equal leading code points.
int longestCommonPrefix(std::string_view a, std::string_view b);

template <class T>
std::pair<std::vector<T>, int> FindBestOrder(const std::vector<T>& A, const std::vector<T>& M,
                                             const std::function<std::string(const std::vector<T>&)>& concat) {
  if (M.empty()) return {{}, 0};
  struct elementWithPrefix {
    T element;
    int prefix;
    std::string text;
  };
  const std::string aStr = concat(A);
  std::vector<elementWithPrefix> cands;
  cands.reserve(M.size());
  for (const auto& m : M) {
    std::string text = concat(std::vector<T>{m});
    cands.push_back({m, longestCommonPrefix(aStr, text), std::move(text)});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const auto& x, const auto& y) { return x.prefix > y.prefix; });
  std::vector<T> result;
  std::string current;
  while (!cands.empty()) {
    size_t best = 0;
    int bestLen = -1;
    for (size_t i = 0; i < cands.size(); ++i) {
      int l = longestCommonPrefix(aStr, current + cands[i].text);
      if (l > bestLen) {
        bestLen = l;
        best = i;
      }
    }
    result.push_back(cands[best].element);
    current += cands[best].text;
    cands.erase(cands.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return {std::move(result), longestCommonPrefix(aStr, current)};
}

}  // namespace kemor::util::refs
