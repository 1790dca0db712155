#include "core/api/feature/feature.h"

#include "common/logging/logging.h"
#include "components/featureflags/featureflags.h"

namespace kemor::core::api::feature {
namespace lg = common::logging;

base::Result<definition::FeatureFlagsResult> GetFeatureFlagsHandler(rpc::HandlerContext& hc, definition::FeatureFlagsParams& p) {
  auto log = hc.GetLogger().Named("feature_flags_handler");
  auto provider = components::featureflags::GetProvider();
  std::vector<std::string> keys = p.Features && !p.Features->empty() ? *p.Features : provider->DefaultFeatureKeys();
  nlohmann::json shown = keys;
  log.Debugw("Getting feature flags", {{"features", shown.dump()}, lg::Str("provider_type", provider->TypeName())});
  definition::FeatureFlagsResult out;
  auto flags = provider->GetFeatureFlags(hc.Ctx(), keys);
  if (!flags) {
    log.Warnw("Failed to get feature flags", {lg::Str("error", flags.error().String())});
    out.ErrorCode = "server_error";
    out.ErrorMessage = "failed to fetch feature flags: " + flags.error().String();
  }
  for (const auto& k : keys) {
    bool on = false;
    if (flags) {
      if (auto it = flags->find(k); it != flags->end()) on = it->second;
    }
    out.Result.Features.push_back({k, on});
  }
  return out;
}

}  // namespace kemor::core::api::feature
