#pragma once
// SynchronizedMap: a hash map behind a read-write lock, shared between tasks. Each operation locks
// by itself; a sequence of operations is not atomic. Values and Dump are snapshots.

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kemor::util::collection {

template <class K, class V, class Hash = std::hash<K>>
class SynchronizedMap {
 public:
  using Map = std::unordered_map<K, V, Hash>;

  // The value under key and true; an empty V and false when absent.
  std::pair<V, bool> Get(const K& key) const {
    std::shared_lock lock(mu_);
    auto it = Data.find(key);
    if (it == Data.end()) return {V{}, false};
    return {it->second, true};
  }

  // The stored value and true; when absent, stores `def` and returns it with false.
  std::pair<V, bool> GetDefault(const K& key, V def) {
    std::unique_lock lock(mu_);
    auto [it, inserted] = Data.try_emplace(key, std::move(def));
    return {it->second, !inserted};
  }

  void Set(const K& key, V value) {
    std::unique_lock lock(mu_);
    Data.insert_or_assign(key, std::move(value));
  }

  // Removes the key and returns its value and true; an empty V and false when absent.
  std::pair<V, bool> LoadAndDelete(const K& key) {
    std::unique_lock lock(mu_);
    auto it = Data.find(key);
    if (it == Data.end()) return {V{}, false};
    std::pair<V, bool> out{std::move(it->second), true};
    Data.erase(it);
    return out;
  }

  void Delete(const K& key) {
    std::unique_lock lock(mu_);
    Data.erase(key);
  }

  std::vector<V> Values() const {
    std::shared_lock lock(mu_);
    std::vector<V> out;
    out.reserve(Data.size());
    for (const auto& [k, v] : Data) out.push_back(v);
    return out;
  }

  size_t Size() const {
    std::shared_lock lock(mu_);
    return Data.size();
  }

  Map Dump() const {
    std::shared_lock lock(mu_);
    Map out;
    out.reserve(Data.size());
    out.insert(Data.begin(), Data.end());
    return out;
  }

  // The entries. Guarded by the map's lock: touch only through the operations above.
  Map Data;

 private:
  mutable std::shared_mutex mu_;
};

template <class K, class V, class Hash = std::hash<K>>
SynchronizedMap<K, V, Hash> NewSynchronizedMap() {
  return SynchronizedMap<K, V, Hash>();
}

}  // namespace kemor::util::collection
