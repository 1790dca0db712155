#pragma once
// The code change of a chat answer applied to its file: the diff apply runs in the background without
// working-space tracking and the client hears the result as chat/codeChange/apply/finish.
#include "base/context.h"
#include "base/result.h"
#include "definition/working_space_records.h"

namespace kemor::chat {

// Fails only when the file cannot be read (logged "apply ask code change failed, read file %s error: %v");
// otherwise the apply starts in a task of its own.
base::Status ApplyAskCodeChanges(const base::Context& ctx, const definition::CodeChangeApplyParams& params);

}  // namespace kemor::chat
