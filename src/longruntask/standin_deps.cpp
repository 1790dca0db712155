#include "longruntask/standin_deps.h"

namespace kemor::longruntask {

void SessionClientCache::Add(const std::string& key, core::transport::ClientPtr value) {
  std::lock_guard lk(mu_);
  if (auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_front(key, std::move(value));
  index_[key] = order_.begin();
  while (order_.size() > capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

void SessionClientCache::Remove(const std::string& key) {
  std::lock_guard lk(mu_);
  if (auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
}

std::optional<core::transport::ClientPtr> SessionClientCache::Get(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

size_t SessionClientCache::Len() const {
  std::lock_guard lk(mu_);
  return order_.size();
}

SessionClientCache& ChatSessionClientCache() {
  static auto* c = new SessionClientCache(1000);
  return *c;
}

}  // namespace kemor::longruntask
