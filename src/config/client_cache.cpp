#include "config/client_cache.h"

#include <date/date.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "base/clock.h"
#include "config/env_config.h"
#include "config/file_io.h"
#include "util/atomic_file.h"
#include "config/log_tap.h"
#include "util/record_io.h"

namespace kemor::config {

using common::logging::Level;

namespace {

// cache.json
struct CacheFile {
  std::string RegionEnv;
  std::optional<RegionConfig> Region;
  std::map<std::string, std::string> NotificationTime;
  int64_t LastWorktreeCleanupTime = 0;
  KEMOR_FIELDS(io("regionEnv", s.RegionEnv);
               io("regionConfig", s.Region);
               io("notificationTime", s.NotificationTime);
               io("lastWorktreeCleanupTime", s.LastWorktreeCleanupTime);)
};
KEMOR_RECORD(CacheFile);
KEMOR_RECORD_JSON_FILE(CacheFile, nullptr)

}  // namespace

base::Status PersistentCacheManager::Load() {
  std::unique_lock lock(mu_);
  auto data = ReadWholeFile(path_);
  if (!data) {
    if (data.error().Is(ErrFileNotFound)) {
      LogAt(Level::Debug, "Client cache file not found: {}", path_);
      return base::Ok();
    }
    LogAt(Level::Error, "Failed to read client cache file: {}", data.error().String());
    return base::Fail(data.error());
  }
  auto fail = [&](const std::string& why) -> base::Status {
    LogAt(Level::Error, "Failed to unmarshal client cache: {}", why);
    // Keep the unreadable file aside so that the next save does not destroy it.
    if (auto moved = MoveAsideAsBackup(path_); moved) {
      backupPath_ = *moved;
      LogAt(Level::Warn, "unreadable client cache kept as {}", *moved);
    }
    return base::Fail(why);
  };
  auto j = ParseConfigJson(*data);
  if (j.is_discarded() || !j.is_object()) return fail("invalid JSON in " + path_);
  CacheFile file;
  file.RegionEnv = regionEnv_;
  file.LastWorktreeCleanupTime = lastWorktreeCleanupTime_;
  if (auto st = DecodeRecord(j, file); !st) return fail(st.error().String());
  std::shared_ptr<const RegionConfig> rc = regionConfig_;
  // A null regionConfig clears the stored one; a missing one keeps it.
  if (util::record::FindKey(j, "regionConfig") != nullptr) {
    rc = file.Region ? std::make_shared<const RegionConfig>(std::move(*file.Region)) : nullptr;
  }
  regionEnv_ = file.RegionEnv;
  regionConfig_ = rc;
  for (auto& [k, v] : file.NotificationTime) notificationTime_[k] = v;
  lastWorktreeCleanupTime_ = file.LastWorktreeCleanupTime;
  LogAt(Level::Debug, "Client cache loaded successfully from {}", path_);
  return base::Ok();
}

base::Status PersistentCacheManager::SaveLocked() {
  CacheFile file{regionEnv_, regionConfig_ ? std::optional(*regionConfig_) : std::nullopt, notificationTime_,
                 lastWorktreeCleanupTime_};
  std::string text;
  try {
    text = nlohmann::ordered_json(file).dump(2);
  } catch (const std::exception& e) {
    LogAt(Level::Error, "Failed to marshal client cache: {}", e.what());
    return base::Fail(std::string(e.what()));
  }
  if (auto st = util::WriteFileAtomic(path_, text, 0600); !st) {
    LogAt(Level::Error, "Failed to write client cache: {}", st.error().String());
    return st;
  }
  LogAt(Level::Debug, "Client cache saved successfully to {}", path_);
  return base::Ok();
}

base::Status PersistentCacheManager::Save() {
  std::unique_lock lock(mu_);
  return SaveLocked();
}

void PersistentCacheManager::SetRegionEnv(std::string region) {
  std::unique_lock lock(mu_);
  regionEnv_ = std::move(region);
}
std::string PersistentCacheManager::GetRegionEnv() const {
  std::shared_lock lock(mu_);
  return regionEnv_;
}
void PersistentCacheManager::SetRegionConfig(std::optional<RegionConfig> rc) {
  std::unique_lock lock(mu_);
  regionConfig_ = rc ? std::make_shared<const RegionConfig>(std::move(*rc)) : nullptr;
}
std::shared_ptr<const RegionConfig> PersistentCacheManager::GetRegionConfig() const {
  std::shared_lock lock(mu_);
  return regionConfig_;
}
void PersistentCacheManager::UpdateRegionConfig(const std::function<void(RegionConfig&)>& fn) {
  std::unique_lock lock(mu_);
  RegionConfig next = regionConfig_ ? *regionConfig_ : RegionConfig{};
  fn(next);
  regionConfig_ = std::make_shared<const RegionConfig>(std::move(next));
}
void PersistentCacheManager::EnsureRegionConfigInitialized() {
  std::unique_lock lock(mu_);
  if (!regionConfig_) regionConfig_ = std::make_shared<const RegionConfig>();
}

void PersistentCacheManager::SetNotificationTimes(const std::map<std::string, std::string>& times) {
  if (times.empty()) return;
  std::unique_lock lock(mu_);
  notificationTime_ = times;
}
base::Status PersistentCacheManager::SetNotificationTimeAndSave(const std::string& type, const std::string& time) {
  std::unique_lock lock(mu_);
  notificationTime_[type] = time;
  return SaveLocked();
}
std::optional<std::string> PersistentCacheManager::GetNotificationTime(const std::string& type) const {
  std::shared_lock lock(mu_);
  auto it = notificationTime_.find(type);
  if (it == notificationTime_.end()) return std::nullopt;
  return it->second;
}
std::map<std::string, std::string> PersistentCacheManager::GetNotificationTimes() const {
  std::shared_lock lock(mu_);
  return notificationTime_;
}
int64_t PersistentCacheManager::GetLastWorktreeCleanupTime() const {
  std::shared_lock lock(mu_);
  return lastWorktreeCleanupTime_;
}
base::Status PersistentCacheManager::SetLastWorktreeCleanupTime(int64_t unixMillis) {
  std::unique_lock lock(mu_);
  lastWorktreeCleanupTime_ = unixMillis;
  return SaveLocked();
}

void PersistentCacheManager::SetPreferredDataNodeMap(std::map<std::string, std::optional<EndpointConfig>> m) {
  UpdateRegionConfig([&](RegionConfig& r) { r.PreferredDataNodeMap = std::move(m); });
}
std::optional<std::map<std::string, std::optional<EndpointConfig>>> PersistentCacheManager::GetPreferredDataNodeMap()
    const {
  auto rc = GetRegionConfig();
  if (!rc) return std::nullopt;
  return rc->PreferredDataNodeMap;
}
void PersistentCacheManager::SetPreferredDataNode(const std::string& kind, const EndpointConfig& e) {
  UpdateRegionConfig([&](RegionConfig& r) { r.PreferredDataNodeMap[kind] = e; });
}
std::optional<EndpointConfig> PersistentCacheManager::GetPreferredDataNode(const std::string& kind) const {
  auto rc = GetRegionConfig();
  if (!rc) return std::nullopt;
  auto it = rc->PreferredDataNodeMap.find(kind);
  if (it == rc->PreferredDataNodeMap.end()) return std::nullopt;
  return it->second;
}
void PersistentCacheManager::DeletePreferredDataNode(const std::string& kind) {
  std::unique_lock lock(mu_);
  if (!regionConfig_ || !regionConfig_->PreferredDataNodeMap.contains(kind)) return;
  RegionConfig next = *regionConfig_;
  next.PreferredDataNodeMap.erase(kind);
  regionConfig_ = std::make_shared<const RegionConfig>(std::move(next));
}

namespace {
std::optional<std::chrono::system_clock::time_point> ParseRfc3339(const std::string& text) {
  for (const char* f : {"%FT%T%Ez", "%FT%TZ"}) {
    std::istringstream in(text);
    date::sys_time<std::chrono::microseconds> tp;
    in >> date::parse(f, tp);
    if (!in.fail()) {
      in.peek();
      if (in.eof()) return std::chrono::time_point_cast<std::chrono::system_clock::duration>(tp);
    }
  }
  return std::nullopt;
}
}  // namespace

bool PersistentCacheManager::ShouldShowNotification(const std::string& type) const {
  if (const char* v = std::getenv("ALWAYS_SHOW_NOTIFICATION"); v && std::string_view(v) == "1") return true;
  auto entry = GetNotificationTime(type);
  if (!entry) return true;
  if (*entry == "false") return false;
  if (*entry == "true") return true;
  auto when = ParseRfc3339(*entry);
  if (!when) return true;
  return *when < base::Now();
}

namespace {
std::mutex g_cache_mu;
std::shared_ptr<PersistentCacheManager> g_cache;
}  // namespace

std::shared_ptr<PersistentCacheManager> PersistentCache() {
  std::lock_guard lock(g_cache_mu);
  return g_cache;
}
void SetPersistentCache(std::shared_ptr<PersistentCacheManager> c) {
  std::lock_guard lock(g_cache_mu);
  g_cache = std::move(c);
}

bool IsCodebaseEndpointAvailable() {
  if (auto c = PersistentCache()) {
    if (auto rc = c->GetRegionConfig(); rc && !rc->GetCodebaseEndpoint().empty()) return true;
  }
  return !BundledRegionConfig().GetCodebaseEndpoint().empty();
}

}  // namespace kemor::config
