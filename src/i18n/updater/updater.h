#pragma once
// The updater that asks the remote service for newer resources on every update cycle of the manager.

#include <memory>
#include <mutex>
#include <string>

#include "i18n/types/types.h"

namespace kemor::i18n::updater {

struct HTTPUpdaterConfig {
  std::string Name;
  types::RemoteLoaderConfig RemoteConfig;
};

class HTTPUpdater final : public types::ResourceUpdater {
 public:
  HTTPUpdater(HTTPUpdaterConfig config, std::shared_ptr<types::ResourceLoader> loader);
  std::string Name() const override { return config_.Name; }
  bool ShouldUpdate() const override { return true; }
  types::MetadataMap GetLastMetadata() const override;
  base::Result<std::optional<types::ResourceUpdate>> FetchUpdates() override;
  base::Status Close();

 private:
  HTTPUpdaterConfig config_;
  std::shared_ptr<types::ResourceLoader> loader_;
  mutable std::mutex mu_;
  base::TimePoint lastUpdate_{};
  types::MetadataMap lastMetadata_;
};

std::shared_ptr<HTTPUpdater> NewHTTPUpdater(HTTPUpdaterConfig config, std::shared_ptr<types::ResourceLoader> loader);

// True when the loaded metadata differs from the last accepted one (count, MD5, size, modification time
// or key count; load times do not count).
bool HasChanges(const types::MetadataMap& next, const types::MetadataMap& last);

}  // namespace kemor::i18n::updater
