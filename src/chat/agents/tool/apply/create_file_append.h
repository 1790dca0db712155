#pragma once
// The create-file tool's append switch: whether create_file may append to an existing file. Set only by
// the feature-flag callback that the agent start-up registers; off until the first flag change.

namespace kemor::chat::agents::tool::apply {

bool IsCreateFileAppendEnabled();
void SetCreateFileAppendEnabled(bool enabled);

}  // namespace kemor::chat::agents::tool::apply
