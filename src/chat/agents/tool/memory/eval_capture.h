#pragma once
// The evaluation step record of search_memory: in evaluation mode, what each call was asked and what it
// found, stored in the metrics store under the call's "tool_call_id" and the step "search_memory".
namespace kemor::chat::agents::tool::memory {

// Evaluation mode only: registers the input and output captures of "search_memory".
void RegisterEvalFunc();

}  // namespace kemor::chat::agents::tool::memory
