#include "components/featureflags/featureflags.h"

#include "core/experiment/experimental_center.h"

namespace kemor::components::featureflags {

base::Result<std::map<std::string, bool>> KemorProvider::GetFeatureFlags(const base::Context&, const std::vector<std::string>& keys) {
  std::map<std::string, bool> out;
  for (const auto& k : keys) {
    out[k] = k == "wiki" && core::experiment::ConfigService().GetBoolConfigWithEnv("wiki.global.enabled", "client", true);
  }
  return out;
}

base::Result<std::map<std::string, bool>> DefaultProvider::GetFeatureFlags(const base::Context&, const std::vector<std::string>& keys) {
  std::map<std::string, bool> out;
  for (const auto& k : keys) out[k] = false;
  return out;
}

std::shared_ptr<Provider> GetProvider() {
  static const std::shared_ptr<Provider> provider = std::make_shared<KemorProvider>();
  return provider;
}

}  // namespace kemor::components::featureflags
