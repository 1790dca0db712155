#pragma once
// A file's text as the editor holds it (unsaved changes included), read through the editor's "read_file" tool.

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::ide {

// The editor's text of filePath, a leading byte order mark dropped. A failure is logged and reported as
// telemetry under requestId.
base::Result<std::string> GetFileContent(const base::Context& ctx, const std::string& filePath,
                                         const std::string& workspacePath, const std::string& requestId);

}  // namespace kemor::ide
