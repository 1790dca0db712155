#pragma once
// Evaluation capture of grep_code, list_dir and search_file.

namespace kemor::chat::agents::tool::file {

// In evaluation mode, registers the step captures of "grep_code", "list_dir" and "search_file"; outside it
// does nothing. Registering again replaces the earlier captures.
void RegisterEvalFunc();

}  // namespace kemor::chat::agents::tool::file
