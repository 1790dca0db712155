#pragma once
// Evaluation capture of search_replace.

namespace kemor::chat::agents::tool::apply {

// In evaluation mode, registers the step captures of "search_replace"; outside it does nothing.
void RegisterEvalFunc();

}  // namespace kemor::chat::agents::tool::apply
