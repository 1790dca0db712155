#pragma once
// HashSet (no lock) and MapToStringSlice (keys ordered by their integers).

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kemor::util::collection {

template <class T, class Hash = std::hash<T>>
class HashSet {
 public:
  HashSet() = default;
  explicit HashSet(const std::vector<T>& values) : set_(values.begin(), values.end()) {}

  void Add(const T& v) { set_.insert(v); }
  void Delete(const T& v) { set_.erase(v); }
  bool Contains(const T& v) const { return set_.count(v) != 0; }
  void Clear() { set_.clear(); }
  size_t Size() const { return set_.size(); }
  std::vector<T> GetKeys() const {
    std::vector<T> out;
    out.reserve(set_.size());
    out.insert(out.end(), set_.begin(), set_.end());
    return out;
  }

 private:
  std::unordered_set<T, Hash> set_;
};

template <class T>
HashSet<T> NewHashSet() {
  return HashSet<T>();
}
template <class T>
HashSet<T> NewHashSetFromSlice(const std::vector<T>& values) {
  return HashSet<T>(values);
}

// Every key once, in ascending order of its integer (keys with equal integers in no fixed order).
template <class Map>
std::vector<std::string> MapToStringSlice(const Map& m) {
  std::vector<std::pair<std::string, int64_t>> pairs(m.begin(), m.end());
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (auto& p : pairs) out.push_back(std::move(p.first));
  return out;
}

}  // namespace kemor::util::collection
