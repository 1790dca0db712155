#pragma once
// Evaluation capture of read_file.

namespace kemor::chat::agents::tool::codebase {

// In evaluation mode, registers the step captures of "read_file"; outside it does nothing.
void RegisterEvalFunc();

}  // namespace kemor::chat::agents::tool::codebase
