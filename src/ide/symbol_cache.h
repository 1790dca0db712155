#pragma once
// Symbol search results kept for a while: the same query recurs many times within one chat turn.
// Entries expire after `Expiration`; when `MaxCacheSize` keys are held, storing a new one evicts the
// least recently read or written key.

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "ide/symbol_records.h"

namespace kemor::ide {

struct CacheConfig {
  base::Duration Expiration = std::chrono::minutes(5);
  base::Duration CleanupTime = std::chrono::minutes(10);  // expired entries are swept this often
  int MaxCacheSize = 1000;
};

class CacheManager {
 public:
  explicit CacheManager(CacheConfig config);
  std::optional<std::vector<Symbol>> Get(const std::string& workspacePath, const std::string& query);
  void Set(const std::string& workspacePath, const std::string& query, std::vector<Symbol> symbols);
  // Keys held (expired ones included until they are swept or evicted).
  int Count();

  // Lowercase hex MD5 of "<workspacePath>:<query>".
  static std::string Key(const std::string& workspacePath, const std::string& query);

 private:
  struct Entry {
    std::vector<Symbol> symbols;
    base::TimePoint expires;
    std::list<std::string>::iterator order;  // its place in accessOrder_
  };
  void SweepLocked(base::TimePoint now);

  CacheConfig config_;
  std::mutex mu_;  // a read reorders too
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> accessOrder_;  // least recently used first
  base::TimePoint nextSweep_;
};

std::shared_ptr<CacheManager> NewCacheManager(CacheConfig config);
// The process's cache: 5 minutes, swept every 10 minutes, 1000 keys.
std::shared_ptr<CacheManager> GetGlobalCacheManager();

}  // namespace kemor::ide
