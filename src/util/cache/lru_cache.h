#pragma once
// LruCache: a bounded least-recently-used cache shared between tasks. Every operation holds the
// lock exclusively (a hit reorders the entries).

#include <any>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace kemor::util::cache {

namespace detail {
template <class V>
bool IsMissing(const V& v) {
  if constexpr (std::is_pointer_v<V>) {
    return v == nullptr;
  } else if constexpr (requires { v == nullptr; }) {
    return v == nullptr;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}
}  // namespace detail

template <class V, class K = std::string, class Hash = std::hash<K>>
class LruCache {
 public:
  explicit LruCache(size_t size) : capacity_(size) {}

  // Stores value under key as the most recently used; a missing (null) value stores nothing.
  void Add(const K& key, V value) {
    if (detail::IsMissing(value)) return;
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    if (index_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  std::pair<V, bool> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return {V{}, false};
    order_.splice(order_.begin(), order_, it->second);
    return {it->second->second, true};
  }

  void Remove(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  size_t Len() {
    std::lock_guard lock(mu_);
    return index_.size();
  }

 private:
  using Entry = std::pair<K, V>;
  std::mutex mu_;
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

template <class V, class K = std::string>
std::unique_ptr<LruCache<V, K>> NewLruCache(size_t size) {
  return std::make_unique<LruCache<V, K>>(size);
}

}  // namespace kemor::util::cache
