#pragma once
// The start of one agent edit: the named path is checked (a refusal is reported as "path_invalid_error")
// and the file gets its working-space version before the edit's text arrives. The stream handler runs it
// as soon as an edit call's path has streamed; the edit tools run it themselves for a call that arrived
// whole, so that no edit skips the check.

#include <optional>
#include <string>

#include "base/context.h"
#include "definition/working_space_records.h"

namespace kemor::chat::tools {

// The verdict on an edit's path: the resolved path, or the refusal's text.
struct EditPathVerdict {
  std::string resolved;
  std::string refusal;
  bool ok() const { return refusal.empty(); }
};
EditPathVerdict CheckEditPath(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                              const std::string& toolName, const std::string& filePath);

// The file status shown while an edit starts: "DELETING" for delete_file, else "GENERATING".
std::string EditStartStatus(const std::string& toolName);

struct EditFileStart {
  bool ok = false;
  std::string errorCode;  // the failed apply's code
  // The version read back after the start; absent when it could not be read.
  std::optional<definition::WorkingSpaceFile> file;
};
// Makes the working-space version fileId of resolvedPath for the chat record requestId and records the
// tool as the file's edit method; a failure removes the method again and is reported.
EditFileStart StartEditFile(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                            const std::string& toolName, const std::string& fileId, const std::string& resolvedPath);

}  // namespace kemor::chat::tools
