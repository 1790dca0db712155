#include "extension/hook/manager.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kemor::extension::hook {

namespace {
std::mutex g_hookServiceMu;
std::shared_ptr<HookService> g_hookService;
std::atomic<bool> g_hookEnabled{true};
std::atomic<bool> g_hookExtraParamsEnabled{true};

std::string EventAndTool(const DispatchResult& r) {
  return r.ToolName.empty() ? r.Event : r.Event + ":" + r.ToolName;
}

std::string TrimHookText(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
}  // namespace

bool IsBlockingEvent(const std::string& e) {
  return e == kEventUserPromptSubmit || e == kEventPreToolUse || e == kEventPermissionRequest || e == kEventStop;
}

HookJson HookInputToJson(const HookInput& in) {
  HookJson j;
  j["session_id"] = in.SessionId;
  j["transcript_path"] = in.TranscriptPath;
  j["cwd"] = in.Cwd;
  j["hook_event_name"] = in.HookEventName;
  if (!in.ToolName.empty()) j["tool_name"] = in.ToolName;
  if (in.ToolInput && !in.ToolInput->is_null()) j["tool_input"] = *in.ToolInput;
  if (!in.ToolResponse.empty()) j["tool_response"] = in.ToolResponse;
  if (!in.Error.empty()) j["error"] = in.Error;
  if (!in.Prompt.empty()) j["prompt"] = in.Prompt;
  if (in.StopHookActive) j["stop_hook_active"] = true;
  if (!in.LastAssistantMessage.empty()) j["last_assistant_message"] = in.LastAssistantMessage;
  if (!in.Extra.empty()) j["extra"] = in.Extra;
  return j;
}

bool HookOutput::Blocks() const {
  return ExitCode == 2 || (Parsed && (Parsed->PermissionDecision == "deny" || Parsed->Decision == "block"));
}

std::string FormatBlockMessage(const DispatchResult& r) {
  std::string reason;
  if (r.Output) {
    if (r.Output->Parsed && !r.Output->Parsed->PermissionDecisionReason.empty()) {
      reason = r.Output->Parsed->PermissionDecisionReason;
    } else if (r.Output->Parsed && !r.Output->Parsed->Reason.empty()) {
      reason = r.Output->Parsed->Reason;
    } else {
      reason = TrimHookText(r.Output->Stderr);
    }
  }
  if (reason.empty()) reason = "Hook blocked the operation";
  if (r.Output && !r.Output->Command.empty()) {
    return fmt::format("{} hook blocking error from command: \"{}\": {}", EventAndTool(r), r.Output->Command, reason);
  }
  return fmt::format("{} hook blocked the operation: {}", EventAndTool(r), reason);
}

std::string FormatErrorMessage(const DispatchResult& r) {
  if (r.Err) return fmt::format("{} hook execution failed: {}", EventAndTool(r), r.Err->String());
  const std::string err = r.Output ? TrimHookText(r.Output->Stderr) : "";
  if (r.Output && !r.Output->Command.empty()) {
    return fmt::format("{} hook error: [{}]: {}\n", EventAndTool(r), r.Output->Command, err);
  }
  return fmt::format("{} hook error: {}\n", EventAndTool(r), err);
}

std::string FormatFeedback(const DispatchResult& r) {
  if (!r.Output || !r.Output->Parsed) return "";
  const auto& p = *r.Output->Parsed;
  if (p.Feedback.empty() && p.AdditionalContext.empty()) return "";
  std::string text = p.Feedback;
  if (!p.AdditionalContext.empty()) text = text.empty() ? p.AdditionalContext : text + "\n" + p.AdditionalContext;
  return fmt::format("\n\n<system-reminder>\n{} hook additional context: {}\n</system-reminder>", EventAndTool(r), text);
}

std::shared_ptr<HookService> GetHookService() {
  std::lock_guard lk(g_hookServiceMu);
  return g_hookService;
}

void SetHookService(std::shared_ptr<HookService> service) {
  std::lock_guard lk(g_hookServiceMu);
  g_hookService = std::move(service);
}

bool HookEnabled() { return g_hookEnabled.load(); }
void SetHookEnabled(bool on) { g_hookEnabled.store(on); }
bool HookExtraParamsEnabled() { return g_hookExtraParamsEnabled.load(); }
void SetHookExtraParamsEnabled(bool on) { g_hookExtraParamsEnabled.store(on); }

}  // namespace kemor::extension::hook
