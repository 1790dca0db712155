#include "core/experiment/util_flags.h"

#include "core/experiment/experimental_center.h"
#include "util/flags.h"

namespace kemor::core::experiment {
namespace {

class CenterFlags final : public util::FlagSource {
 public:
  int64_t GetIntConfigValue(std::string_view key, std::string_view scope, int64_t def) const override {
    return ConfigService().GetIntConfigValue(key, scope, def);
  }
  bool GetBoolConfigWithEnv(std::string_view key, std::string_view scope, bool def) const override {
    return ConfigService().GetBoolConfigWithEnv(key, scope, def);
  }
  std::string GetStringConfigWithEnv(std::string_view key, std::string_view scope, std::string_view def) const override {
    return ConfigService().GetStringConfigWithEnv(key, scope, def);
  }
  std::map<std::string, std::string> GetExperimentConfigs(std::string_view scope) const override {
    return ConfigService().GetExperimentConfigs(scope);
  }
  std::string GetExperimentTypeByIdeSeries(std::string_view ideSeries) const override {
    IdeConfig ide;
    ide.ideSeries = std::string(ideSeries);
    return GetExperimentTypeByIdeConfig(ide).value_or("");
  }
};

}  // namespace

void InstallUtilFlagSource() {
  static const CenterFlags source;
  util::SetFlagSource(&source);
}

}  // namespace kemor::core::experiment
