#pragma once
// The texts that open one coding-agent turn: the system prompt by mode, the pieces of the user message
// and the system-prompt patches sent with every model request of the turn. What the session's model
// has already been told is kept in the session's conversation info, so a first turn carries the whole
// environment and later turns only what changed.
#include <any>
#include <map>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "prompt/inputs.h"

namespace kemor::chat::agents::coder::common {
struct CoderAgentState;
}

namespace kemor::chat::agents::coder::prompt {

struct BuiltPrompt {
  std::string SystemPrompt;
  // Only UserPromptTaskBase for a system-command task.
  ::kemor::prompt::UserPromptsResult UserPrompts;
  definition::Patches Patches;
};

// One turn's prompts. Fills the state's inputs "key_prompt_system_input" and "key_prompt_user_input";
// a unit-test task may replace the ask's chat context. Errors are unified errors of code 500: "failed to
// build prompt", "failed to build SystemPrompt patches" or "failed to build user prompt"; nothing is
// remembered for the session then.
base::Result<BuiltPrompt> BuildPromptV2(const base::Context& ctx, definition::AskParams& ask,
                                        common::CoderAgentState& state);

// The three user-prompt pieces rendered from the input, each trimmed; the first rendering error.
base::Result<::kemor::prompt::UserPromptsResult> getUserPrompts(const base::Context& ctx,
                                                                const ::kemor::prompt::CoderAgentUserPromptInput& in);

// The memory section of the chain inputs when "memory.fetch.enable" is on; empty otherwise.
std::string fetchMemoryPrompt(const base::Context& ctx, const std::map<std::string, std::any>& inputs);

// The patches by model family: "k4" drops search_replace; "ge3", "g51", "g5cx" and "o*" replace the system
// prompt by their variants. A failing "ge3" variant fails ("failed to build prompt"); another failing
// variant only leaves its patch out.
base::Result<definition::Patches> buildPromptPatches(::kemor::prompt::CoderAgentSystemPromptInput in);

// The reminder that code changes come as code-edit blocks (chat mode, first turn of a system command).
extern const char* const kAskApplyCodeBlockFormatReminderPrompt;
// The reminder to name only the lines to change (agent and experts modes, system commands).
extern const char* const kExistingCodeReminderPrompt;

}  // namespace kemor::chat::agents::coder::prompt
