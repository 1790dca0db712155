#pragma once
// The kit's answer cache: entries by normalised name in memory, optionally mirrored into
// "resolve_cache.json" and, for the service addresses, "service_ips.json" in the per-user cache folder.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "httpdns/config.h"

namespace kemor::httpdns {

struct CacheEntry {
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
  int64_t TTL = 0;  // seconds
  base::TimePoint QueryTime{};

  bool IsExpired() const;
  bool IsPersistExpired(base::Duration threshold) const;
};

// Trimmed, lower case, trailing dots removed.
std::string NormalizeDomain(std::string_view domain);

// RFC 3339 with the local zone offset and up to nine fraction digits (trailing zeros dropped).
std::string FormatRFC3339(base::TimePoint t);
std::optional<base::TimePoint> ParseRFC3339(std::string_view text);

struct CacheSettings {
  bool memory = false;
  bool allow_expired = false;
  bool persistent = false;
  base::Duration threshold{0};
  std::string account_id;
  std::shared_ptr<Logger> logger;
};

class CacheManager : public std::enable_shared_from_this<CacheManager> {
 public:
  static std::shared_ptr<CacheManager> Create(CacheSettings settings);

  struct Lookup {
    CacheEntry entry;
    bool found = false;
    bool expired = false;
  };
  Lookup Get(std::string_view domain) const;
  void Set(std::string_view domain, CacheEntry entry);

  base::Status LoadFromDisk();
  void SaveResolveCacheAsync();
  // The saved list and its time; an empty list when there is none (or it is older than 24 h).
  base::Result<std::pair<std::vector<std::string>, base::TimePoint>> LoadServiceIPs();
  void SaveServiceIPsAsync(std::vector<std::string> ips);

  bool Persistent() const { return persistent_; }
  const std::string& CacheDir() const { return cache_dir_; }
  // Called before each write of the answer file (tests hold a write here).
  void SetBeforeResolveWriteForTest(std::function<void()> hook);

 private:
  explicit CacheManager(CacheSettings settings);
  void InitDir();
  void SaveLoop();
  base::Status WriteFile(const std::string& name, const std::string& text);

  bool enabled_;
  bool allow_expired_;
  bool persistent_;
  base::Duration threshold_;
  std::string account_id_;
  std::shared_ptr<Logger> logger_;
  std::string cache_dir_;

  mutable std::shared_mutex cache_mu_;
  std::map<std::string, std::shared_ptr<const CacheEntry>> cache_;
  std::mutex file_mu_;
  std::mutex save_mu_;
  bool saving_ = false;
  bool save_pending_ = false;
  std::function<void()> before_write_;
};

}  // namespace kemor::httpdns
