#pragma once
// SerializableMap (text keys behind a read-write lock), MapToArray and SortMapKeys.

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kemor::util {

template <class V>
class SerializableMap {
 public:
  std::pair<V, bool> Get(const std::string& key) const {
    std::shared_lock lock(mu_);
    auto it = Data.find(key);
    if (it == Data.end()) return {V{}, false};
    return {it->second, true};
  }
  void Set(const std::string& key, V value) {
    std::unique_lock lock(mu_);
    Data.insert_or_assign(key, std::move(value));
  }
  void Delete(const std::string& key) {
    std::unique_lock lock(mu_);
    Data.erase(key);
  }

  // Guarded by the map's lock: touch only through the operations above.
  std::unordered_map<std::string, V> Data;

 private:
  mutable std::shared_mutex mu_;
};

template <class V>
SerializableMap<V> NewSerializableMap() {
  return SerializableMap<V>();
}

// Every value once; with sorted, in ascending byte order of the keys.
template <class Map>
std::vector<typename Map::mapped_type> MapToArray(const Map& m, bool sorted) {
  std::vector<std::pair<const std::string*, const typename Map::mapped_type*>> pairs;
  pairs.reserve(m.size());
  for (const auto& [k, v] : m) pairs.emplace_back(&k, &v);
  if (sorted) std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
  std::vector<typename Map::mapped_type> out;
  out.reserve(pairs.size());
  for (auto& p : pairs) out.push_back(*p.second);
  return out;
}

// The keys in ascending byte order.
template <class Map>
std::vector<std::string> SortMapKeys(const Map& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& kv : m) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace kemor::util
