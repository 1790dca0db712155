#include "i18n/updater/updater.h"

namespace kemor::i18n::updater {

HTTPUpdater::HTTPUpdater(HTTPUpdaterConfig config, std::shared_ptr<types::ResourceLoader> loader)
    : config_(std::move(config)), loader_(std::move(loader)) {}

std::shared_ptr<HTTPUpdater> NewHTTPUpdater(HTTPUpdaterConfig config, std::shared_ptr<types::ResourceLoader> loader) {
  return std::make_shared<HTTPUpdater>(std::move(config), std::move(loader));
}

types::MetadataMap HTTPUpdater::GetLastMetadata() const {
  std::lock_guard lock(mu_);
  return types::CopyMetadata(lastMetadata_);
}

bool HasChanges(const types::MetadataMap& next, const types::MetadataMap& last) {
  if (next.size() != last.size()) return true;
  for (const auto& [lang, md] : next) {
    if (!md) continue;
    auto it = last.find(lang);
    if (it == last.end() || !it->second) return true;
    const auto& o = *it->second;
    if (o.MD5Hash != md->MD5Hash || o.FileSize != md->FileSize || o.ModTime != md->ModTime || o.KeyCount != md->KeyCount) return true;
  }
  return false;
}

base::Result<std::optional<types::ResourceUpdate>> HTTPUpdater::FetchUpdates() {
  if (!loader_) return base::Fail("no remote loader");
  auto r = loader_->LoadResources(base::Background(), config_.RemoteConfig);
  if (!r) return base::Fail(r.error().Wrap("failed to load resources"));
  std::lock_guard lock(mu_);
  if (!HasChanges(r->metadata, lastMetadata_)) return std::optional<types::ResourceUpdate>{};
  lastUpdate_ = base::Now();
  lastMetadata_ = r->metadata;
  return std::optional<types::ResourceUpdate>(std::move(*r));
}

base::Status HTTPUpdater::Close() { return loader_ ? loader_->Close() : base::Ok(); }

}  // namespace kemor::i18n::updater
