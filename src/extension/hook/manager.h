#pragma once
// Lifecycle hooks as the agent run time sees them: a project's hook manager runs the user's hook
// commands for an event and hands back their answer; a session's transcript writer keeps what hooks may
// read. Loading hooks from the settings is not part of this engine yet: no hook service is made at start,
// so no project has hooks until one is installed with SetHookService.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace kemor::extension::hook {

using HookJson = nlohmann::ordered_json;

// The events whose answer can block.
inline constexpr const char* kEventUserPromptSubmit = "UserPromptSubmit";
inline constexpr const char* kEventPreToolUse = "PreToolUse";
inline constexpr const char* kEventPermissionRequest = "PermissionRequest";
inline constexpr const char* kEventStop = "Stop";
inline constexpr const char* kEventPostToolUse = "PostToolUse";
inline constexpr const char* kEventPostToolUseFailure = "PostToolUseFailure";
bool IsBlockingEvent(const std::string& event);

// The payload handed to a hook command (JSON on its standard input).
struct HookInput {
  std::string SessionId;
  std::string TranscriptPath;
  std::string Cwd;
  std::string HookEventName;
  std::string ToolName;
  std::shared_ptr<HookJson> ToolInput;  // null: left out
  std::string ToolResponse;
  std::string Error;
  std::string Prompt;
  bool StopHookActive = false;
  std::string LastAssistantMessage;
  std::map<std::string, std::string> Extra;
};
HookJson HookInputToJson(const HookInput& in);

// A hook's parsed answer.
struct HookSpecificOutput {
  std::string HookEventName;
  std::string PermissionDecision;
  std::string PermissionDecisionReason;
  std::shared_ptr<HookJson> UpdatedInput;  // null when absent
  std::string AdditionalContext;
  std::string Decision;
  std::string Reason;
  std::string ContinueWithPrompt;
  std::string Feedback;
};

struct HookOutput {
  int ExitCode = 0;
  std::string Stdout;
  std::string Stderr;
  std::shared_ptr<HookSpecificOutput> Parsed;  // null when the answer was not JSON
  std::string Command;                          // the hook command that answered, may be empty
  // Exit code 2, permission decision "deny" or decision "block".
  bool Blocks() const;
};

// What the run time keeps of one dispatch.
struct DispatchResult {
  std::shared_ptr<HookOutput> Output;
  std::optional<base::Error> Err;
  std::string Event;
  std::string ToolName;
};

std::string FormatBlockMessage(const DispatchResult& r);
std::string FormatErrorMessage(const DispatchResult& r);
std::string FormatFeedback(const DispatchResult& r);

// One session's transcript file. Safe from any thread.
class TranscriptWriter {
 public:
  virtual ~TranscriptWriter() = default;
  virtual base::Status AppendToolUse(const std::string& toolName, const HookJson& toolInput, const std::string& callId) = 0;
  virtual base::Status AppendToolResult(const std::string& callId, const std::string& content, bool isError) = 0;
  virtual base::Status AppendAssistantText(const std::string& text) = 0;
  virtual base::Status AppendAssistantThinking(const std::string& text) = 0;
  virtual base::Status AppendUserMessage(const std::string& text) = 0;
};

// One project's hooks. Safe from any thread.
class HookManager {
 public:
  virtual ~HookManager() = default;
  virtual bool HasAnyHooks() const = 0;
  virtual bool HasHooks(const std::string& event) const = 0;
  // Null without an answer (the event has no hooks).
  virtual base::Result<std::shared_ptr<HookOutput>> Dispatch(const base::Context& ctx, HookInput& input) = 0;
  // Null for an empty session id or without a transcript folder.
  virtual std::shared_ptr<TranscriptWriter> GetOrInitTranscriptManager(const std::string& sessionId) = 0;
};

class HookService {
 public:
  virtual ~HookService() = default;
  // Null for an empty folder.
  virtual std::shared_ptr<HookManager> GetOrCreateManager(const std::string& projectFolder) = 0;
};

std::shared_ptr<HookService> GetHookService();
void SetHookService(std::shared_ptr<HookService> service);

// "hook.enabled" and "hook.extra_params.enabled" (on by default).
bool HookEnabled();
void SetHookEnabled(bool on);
bool HookExtraParamsEnabled();
void SetHookExtraParamsEnabled(bool on);

}  // namespace kemor::extension::hook
