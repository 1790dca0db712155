#pragma once
// The user's request as the coding agent reads it: a system command on selected code rendered from its
// template, or the question itself; and the prompts of an extension host's custom command in chat mode.
#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"

namespace kemor::prompt {
struct ProjectRule;
struct SysCommandGenerateUnittestPromptInput;
}  // namespace kemor::prompt
namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}

namespace kemor::chat::agents::coder::prompt {

using ProjectRulePtr = std::shared_ptr<::kemor::prompt::ProjectRule>;
using FileIndexPtr = std::shared_ptr<::kemor::core::transport::handler::rpc::standin::ProjectFileIndex>;

// The rules of the turn that the system-command templates show.
struct TurnRules {
  bool HasRulesContext = false;
  std::vector<ProjectRulePtr> AlwaysAppliedRules, ModelDecisionRules, UserRules;
};

// The chat tasks that are system commands: their text is the whole user prompt.
bool IsSystemCommandTask(const std::string& chatTask);

// The ask's context-provider extras (AttachedInputs "key_context_provider_extra"); none when absent or of
// another type.
std::vector<definition::CustomContextProviderExtra> ContextProviderExtrasOf(const definition::AskParams& ask);

// The text of the user's request by the ask's chat task. "GENERATE_TESTCASE" may replace the ask's chat
// context by the converted one. Conversion, decoding and rendering errors are returned as they are.
base::Result<std::string> buildUserPromptWithChatTask(const base::Context& ctx, definition::AskParams& ask,
                                                      const std::vector<definition::CustomContextProviderExtra>& extras,
                                                      const FileIndexPtr& fileIndex,
                                                      const std::map<std::string, std::any>& inputs,
                                                      const TurnRules& rules);

::kemor::prompt::SysCommandGenerateUnittestPromptInput Convert2GenerateUnittestPromptInput(
    const std::string& requestId, const std::string& sessionId, const definition::TestcaseGenerationChatContext& c);

// The references whose type is typeName, in order.
std::vector<definition::CodeReference> extractReferenceCodesWithType(const std::string& typeName,
                                                                     const std::vector<definition::CodeReference>& refs);

struct CustomInstructsPrompt {
  std::string SystemPrompt;
  std::string UserPrompt;
};

// The prompts of a custom command ("chat" mode, task definition "custom"): the ask-agent system prompt
// with the command's own instructions, and the output of the command run in the extension host.
base::Result<CustomInstructsPrompt> BuildCustomInstructsPrompt(const base::Context& ctx,
                                                               const definition::AskParams& ask);

// The command's input: the ask's text and code and the parsed items of its context-provider extras.
base::Result<definition::ExecutionOptions> buildCommandInvocationContext(const definition::AskParams& ask,
                                                                         const FileIndexPtr& fileIndex);

}  // namespace kemor::chat::agents::coder::prompt
