#pragma once
// Stand-in for the extension host, which is not built yet: it answers as the host does before its
// extension process has started.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/extension_records.h"

namespace kemor::extension::host {

// The caller's description handed to a context provider: editor identity, first workspace folder and
// the signed-in user (filled by the caller, which knows them).
definition::SDKTool BuildSdkTool(const base::Context& ctx);

// The installed executor's configuration; before the extension process is ready: no commands, position
// "bottom", no built-in providers yet.
base::Result<definition::ExtensionApiConfig> GetExtensionApiConfig();

// Before the extension process is ready every identifier fails.
base::Result<std::vector<definition::ComboBoxItem>> LoadComboBoxItems(const base::Context& ctx, const std::string& identifier,
                                                                     const std::string& requestId, const std::string& query,
                                                                     int64_t page, int64_t pageSize, const definition::SDKTool& tool);

// What runs commands in the extension host. None is installed until the extension process runs (tests
// install a scripted one).
class ExtensionApiExecutor {
 public:
  virtual ~ExtensionApiExecutor() = default;
  virtual base::Result<definition::ExtensionApiConfig> GetExtensionApiConfig() = 0;
  // The command's output text.
  virtual base::Result<std::string> InvokeCommand(const base::Context& ctx, const std::string& identifier,
                                                  const definition::ExecutionOptions& options,
                                                  const definition::SDKTool& tool) = 0;
};
void SetExtensionApiExecutor(std::shared_ptr<ExtensionApiExecutor> executor);

// Runs the command through the installed executor; without one: "command provider not found".
base::Result<std::string> InvokeCommand(const base::Context& ctx, const std::string& identifier,
                                        const definition::ExecutionOptions& options, const definition::SDKTool& tool);

}  // namespace kemor::extension::host
