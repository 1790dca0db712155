#include "ide/symbol_cache.h"

#include "encrypt/encrypt.h"

namespace kemor::ide {

CacheManager::CacheManager(CacheConfig config) : config_(config), nextSweep_(base::Now() + config.CleanupTime) {}

std::string CacheManager::Key(const std::string& workspacePath, const std::string& query) {
  return encrypt::Md5EncodeBytes(workspacePath + ":" + query);
}

void CacheManager::SweepLocked(base::TimePoint now) {
  if (now < nextSweep_) return;
  nextSweep_ = now + config_.CleanupTime;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires <= now) {
      accessOrder_.erase(it->second.order);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::vector<Symbol>> CacheManager::Get(const std::string& workspacePath, const std::string& query) {
  auto key = Key(workspacePath, query);
  auto now = base::Now();
  std::lock_guard lock(mu_);
  SweepLocked(now);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.expires <= now) return std::nullopt;
  accessOrder_.splice(accessOrder_.end(), accessOrder_, it->second.order);
  return it->second.symbols;
}

void CacheManager::Set(const std::string& workspacePath, const std::string& query, std::vector<Symbol> symbols) {
  auto key = Key(workspacePath, query);
  auto now = base::Now();
  std::lock_guard lock(mu_);
  SweepLocked(now);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // stored again, expired or not: one key, moved to the most recent end
    accessOrder_.splice(accessOrder_.end(), accessOrder_, it->second.order);
    it->second.symbols = std::move(symbols);
    it->second.expires = now + config_.Expiration;
    return;
  }
  if (config_.MaxCacheSize > 0 && static_cast<int>(entries_.size()) >= config_.MaxCacheSize) {
    entries_.erase(accessOrder_.front());
    accessOrder_.pop_front();
  }
  accessOrder_.push_back(key);
  entries_.emplace(key, Entry{std::move(symbols), now + config_.Expiration, std::prev(accessOrder_.end())});
}

int CacheManager::Count() {
  std::lock_guard lock(mu_);
  return static_cast<int>(entries_.size());
}

std::shared_ptr<CacheManager> NewCacheManager(CacheConfig config) { return std::make_shared<CacheManager>(config); }

std::shared_ptr<CacheManager> GetGlobalCacheManager() {
  static const std::shared_ptr<CacheManager> g_symbolCache = NewCacheManager(CacheConfig{});
  return g_symbolCache;
}

}  // namespace kemor::ide
