#include "extension/host/standin_deps.h"

#include "common/logging/logging.h"
#include "definition/records.h"

namespace kemor::extension::host {

definition::SDKTool BuildSdkTool(const base::Context& ctx) {
  definition::SDKTool t;
  if (const auto* ide = ctx.Value(definition::kContextKeyIdeConfig)) {
    t.IdePlatform = ide->idePlatform;
    t.IdeVersion = ide->ideVersion;
    t.PluginVersion = ide->pluginVersion;
  }
  return t;
}

base::Result<definition::ExtensionApiConfig> GetExtensionApiConfig() {
  common::logging::Warn("ExtensionApi executor not inited.");
  definition::ExtensionApiConfig c;
  c.CommandShowPosition = "bottom";
  return c;
}

base::Result<std::vector<definition::ComboBoxItem>> LoadComboBoxItems(const base::Context&, const std::string&, const std::string&,
                                                                     const std::string&, int64_t, int64_t, const definition::SDKTool&) {
  return base::Fail("ApiExecutor is not ready, can not execute load comboBoxItems");
}

}  // namespace kemor::extension::host
