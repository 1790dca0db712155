#pragma once
// temporary: replaced by the real package (chat processor). Only the check that the file of a code
// change can be read; applying the edit needs the working space, which is not built yet.
#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"

namespace kemor::chat {

// Fails when the file at filePath cannot be read (logged "apply ask code change failed, read file %s error: %v").
base::Status ApplyAskCodeChanges(const base::Context& ctx, const definition::CodeChangeApplyParams& params);

}  // namespace kemor::chat
