#pragma once
// The agent side of lifecycle hooks around a tool call: the project's hook manager is found through the
// request's workspace, the call is written to the session transcript and the hooks of the event run.
// Hook trouble never stops a call: dispatch errors are logged and treated as no answer.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "extension/hook/manager.h"

namespace kemor::agent_graph::definition {
struct ToolCall;
}

namespace kemor::chat::agents::support {

class BaseMemoryState;
using HookDispatchResult = ::kemor::extension::hook::DispatchResult;

std::shared_ptr<::kemor::extension::hook::HookManager> getHookManagerFromContext(const base::Context& ctx);

std::optional<HookDispatchResult> dispatchPreToolUseHook(const base::Context& ctx, const BaseMemoryState& state,
                                                         const ::kemor::agent_graph::definition::ToolCall& call);
std::optional<HookDispatchResult> dispatchPostToolUseHook(const base::Context& ctx, const BaseMemoryState& state,
                                                          const ::kemor::agent_graph::definition::ToolCall& call,
                                                          const std::string& text, base::TimePoint start);
void dispatchPostToolUseFailureHook(const base::Context& ctx, const BaseMemoryState& state,
                                    const ::kemor::agent_graph::definition::ToolCall& call, const std::string& errText,
                                    base::TimePoint start);

// Agent events of the coding agent. (blocked, reason, additional context).
struct PromptHookAnswer {
  bool blocked = false;
  std::string reason;
  std::string additionalContext;
};
PromptHookAnswer DispatchUserPromptSubmitHook(const base::Context& ctx, const std::string& sessionId,
                                              const std::string& projectFolder, const std::string& prompt);
// (blocked, "Stop hook feedback:\n<reason>").
std::pair<bool, std::string> DispatchStopHook(const base::Context& ctx, const std::string& sessionId,
                                              const std::string& projectFolder, const std::string& lastAssistantMessage,
                                              bool stopHookActive);
// Opens the session's transcript when the project has hooks. The transcript keeps no metadata entry yet,
// so nothing else is written.
void WriteSessionMetaToTranscript(const base::Context& ctx, const std::string& sessionId);
// Transcript lines of the session, when the project has hooks.
void RecordUserMessage(const base::Context& ctx, const std::string& sessionId, const std::string& text);
void RecordAssistantText(const base::Context& ctx, const std::string& sessionId, const std::string& text);
void RecordAssistantThinking(const base::Context& ctx, const std::string& sessionId, const std::string& text);

// RFC 3339 with whole seconds and the local offset ("Z" for UTC).
std::string HookTime(base::TimePoint t);

}  // namespace kemor::chat::agents::support
