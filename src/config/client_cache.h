#pragma once
// cache.json: region, preferred endpoints, reminder times and the last worktree clean-up.
// The region configuration is handed out as immutable snapshots; writers replace it whole.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "config/region_config.h"

namespace kemor::config {

class PersistentCacheManager {
 public:
  explicit PersistentCacheManager(std::string path) : path_(std::move(path)) {}

  base::Status Load();
  base::Status Save();

  void SetRegionEnv(std::string region);
  std::string GetRegionEnv() const;
  void SetRegionConfig(std::optional<RegionConfig> rc);
  // A snapshot that never changes; null when there is none.
  std::shared_ptr<const RegionConfig> GetRegionConfig() const;
  // Applies fn to a copy of the region configuration (made when missing) and installs the copy.
  void UpdateRegionConfig(const std::function<void(RegionConfig&)>& fn);
  void EnsureRegionConfigInitialized();

  void SetNotificationTimes(const std::map<std::string, std::string>& times);
  base::Status SetNotificationTimeAndSave(const std::string& type, const std::string& time);
  std::optional<std::string> GetNotificationTime(const std::string& type) const;
  std::map<std::string, std::string> GetNotificationTimes() const;

  int64_t GetLastWorktreeCleanupTime() const;
  base::Status SetLastWorktreeCleanupTime(int64_t unixMillis);

  void SetPreferredDataNodeMap(std::map<std::string, std::optional<EndpointConfig>> m);
  std::optional<std::map<std::string, std::optional<EndpointConfig>>> GetPreferredDataNodeMap() const;
  void SetPreferredDataNode(const std::string& kind, const EndpointConfig& e);
  std::optional<EndpointConfig> GetPreferredDataNode(const std::string& kind) const;
  void DeletePreferredDataNode(const std::string& kind);

  bool ShouldShowNotification(const std::string& type) const;

  const std::string& Path() const { return path_; }
  const std::string& BackupPath() const { return backupPath_; }

 private:
  base::Status SaveLocked();

  mutable std::shared_mutex mu_;
  std::string path_;
  std::string backupPath_;
  std::string regionEnv_;
  std::shared_ptr<const RegionConfig> regionConfig_;
  std::map<std::string, std::string> notificationTime_;
  int64_t lastWorktreeCleanupTime_ = 0;
};

// The process-wide client cache; null before the configuration start-up.
std::shared_ptr<PersistentCacheManager> PersistentCache();
void SetPersistentCache(std::shared_ptr<PersistentCacheManager> c);

// True when the client cache, else the installation's env.json, knows a codebase endpoint.
bool IsCodebaseEndpointAvailable();

}  // namespace kemor::config
