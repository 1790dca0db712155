#pragma once
// Stand-in for the extension host, which is not built yet: it answers as the host does before its
// extension process has started.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/extension_records.h"

namespace kemor::extension::host {

// The caller's description handed to a context provider: editor identity, first workspace folder and
// the signed-in user (filled by the caller, which knows them).
definition::SDKTool BuildSdkTool(const base::Context& ctx);

// Before the extension process is ready: no commands, position "bottom", no built-in providers yet.
base::Result<definition::ExtensionApiConfig> GetExtensionApiConfig();

// Before the extension process is ready every identifier fails.
base::Result<std::vector<definition::ComboBoxItem>> LoadComboBoxItems(const base::Context& ctx, const std::string& identifier,
                                                                     const std::string& requestId, const std::string& query,
                                                                     int64_t page, int64_t pageSize, const definition::SDKTool& tool);

}  // namespace kemor::extension::host
