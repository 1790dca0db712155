#include "extension/host/standin_deps.h"

#include <mutex>

#include "common/logging/logging.h"
#include "definition/records.h"

namespace kemor::extension::host {

namespace {
std::mutex g_apiExecutorMu;
std::shared_ptr<ExtensionApiExecutor>& ApiExecutorSlot() {
  static auto* slot = new std::shared_ptr<ExtensionApiExecutor>();
  return *slot;
}
std::shared_ptr<ExtensionApiExecutor> CurrentApiExecutor() {
  std::lock_guard lock(g_apiExecutorMu);
  return ApiExecutorSlot();
}
}  // namespace

void SetExtensionApiExecutor(std::shared_ptr<ExtensionApiExecutor> executor) {
  std::lock_guard lock(g_apiExecutorMu);
  ApiExecutorSlot() = std::move(executor);
}

base::Result<std::string> InvokeCommand(const base::Context& ctx, const std::string& identifier,
                                        const definition::ExecutionOptions& options, const definition::SDKTool& tool) {
  if (auto executor = CurrentApiExecutor()) return executor->InvokeCommand(ctx, identifier, options, tool);
  return base::Fail("command provider not found");
}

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
  if (auto executor = CurrentApiExecutor()) return executor->GetExtensionApiConfig();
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
