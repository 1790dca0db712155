#include "chat/agents/tool/mode/switch_mode.h"

#include <fmt/format.h>

#include "chat/agents/tool/common/confirmable.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/chains/common/context_keys.h"
#include "config/user_config.h"
#include "global/global.h"
#include "util/flags.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::mode {

KEMOR_RECORD_JSON(SwitchModeRequest)
KEMOR_RECORD_JSON(SwitchModeResponse)

namespace {

constexpr const char* kPlanModeShort =
    "<system_reminder>\n"
    "Plan mode is active. The user indicated that they do not want you to execute yet -- you MUST NOT make any edits, "
    "run any non-readonly tools (including changing configs or making commits), or otherwise make any changes to the "
    "system. This supersedes any other instructions you have received.\n"
    "1. Answer the user's query comprehensively.\n"
    "2. When you're done researching, present your plan by calling the create_plan tool, which will prompt the user to "
    "confirm the plan. Do NOT make any file changes or run any tools that modify the system state in any way until the "
    "user has confirmed the plan.\n"
    "3. The plan should be concise, specific and actionable. Cite specific file paths and essential snippets of code.\n"
    "4. Keep plans proportional to the request's complexity.\n"
    "5. Do NOT use emojis in the plan.\n"
    "</system_reminder>\n";

constexpr const char* kPlanModeLong =
    "<system_reminder>\n"
    "Plan mode is active. The user indicated that they do not want you to execute yet -- you MUST NOT make any edits, "
    "run any non-readonly tools (including changing configs or making commits), or otherwise make any changes to the "
    "system. This supersedes any other instructions you have received.\n"
    "1. Answer the user's query comprehensively.\n"
    "2. If you need more information, ask for it; if the instructions are ambiguous, ask for clarification.\n"
    "3. If the request is too broad, use the ask_user_question tool to narrow down the scope. ONLY ask 1-2 critical "
    "questions at a time.\n"
    "4. If there are multiple valid implementations that would change the plan significantly, ask the user which one "
    "they want.\n"
    "5. Ask needed questions immediately at the start. Only do a short pre-read first when at most five files (about 20 "
    "seconds) are likely to answer them.\n"
    "6. When you're done researching, present your plan by calling the create_plan tool, which will prompt the user to "
    "confirm the plan. Do NOT make any file changes or run any tools that modify the system state in any way until the "
    "user has confirmed the plan.\n"
    "7. The plan should be concise, specific and actionable. Cite specific file paths and essential snippets of code.\n"
    "8. Keep plans proportional to the request's complexity.\n"
    "9. Do NOT use emojis in the plan.\n"
    "</system_reminder>\n";

constexpr const char* kSwitchModeDescription =
    "Switch the interaction mode to better match the current task.\n\n"
    "## When to Switch Modes\n"
    "- The task type changes (for example from implementing to designing).\n"
    "- Complexity emerges that calls for careful design.\n"
    "- Debugging is needed.\n"
    "- Planning is needed before writing code.\n"
    "- You are stuck and a different approach would help.\n\n"
    "## When NOT to Switch\n"
    "- Simple, clear tasks.\n"
    "- In the middle of an implementation that progresses well.\n"
    "- Minor clarifying questions: just ask them.\n"
    "- The current mode works.\n\n"
    "## Available Modes\n"
    "- Agent Mode: the default implementation mode with all tools (cannot switch to this mode).\n"
    "- Plan Mode [switchable]: a read-only collaborative mode for designing an approach before coding. Switch to it "
    "when there are many valid approaches with trade-offs, when architectural decisions are needed, when many files "
    "will be touched, when requirements are unclear, or when the user asks for a plan. Examples: \"Add user "
    "authentication to the app\", \"Refactor the data layer to support multiple databases\", \"Design a caching "
    "strategy for the API\".\n"
    "- Debug Mode (cannot switch to this mode).\n"
    "- Ask Mode (cannot switch to this mode).\n\n"
    "## Important Notes\n"
    "- Switch proactively when the task calls for it.\n"
    "- Explain briefly in the explanation parameter why you switch.\n"
    "- Do not over-switch.\n"
    "- Mode switches require user consent.\n";

}  // namespace

bool GetAskUserQuestionEnable() {
  if (global::IsBuildForPlugin()) return false;
  return ::kemor::util::Flags().GetBoolConfigWithEnv("agent.tool.ask.user.question.enable", "client", true);
}

std::string GetPlanModeActivePrompt() { return GetAskUserQuestionEnable() ? kPlanModeLong : kPlanModeShort; }

std::string GetApprovedToolResultContent(const std::string& targetMode) {
  if (targetMode == "plan") {
    return "Switched mode to PLAN\n<system_reminder>\nYou are now in Plan mode. Continue with the task in the new "
           "mode.\n</system_reminder>\n" +
           GetPlanModeActivePrompt();
  }
  return fmt::format("Switched mode to {}", targetMode);
}

std::string GetCancelledPrompt() {
  return "Mode switch was rejected by the user. Do NOT attempt to switch modes again.\nNow You are in Agent Mode, DO "
         "NOT use create_plan tool";
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSwitchModeTool(const std::optional<SwitchModeConfig>&) {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "switch_mode";
  info->Description = kSwitchModeDescription;
  info->ReadOnly = false;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  info->Parameters->Properties["target_mode_id"] = {.Type = "string",
                                                    .Description = "The mode to switch to. Allowed values: 'plan'."};
  info->Parameters->Properties["explanation"] = {
      .Type = "string",
      .Description = "Optional explanation for why the mode switch is requested. This helps the user understand why "
                     "you're switching modes."};
  info->Parameters->Required = {"target_mode_id"};

  kit::InvokeFunc<SwitchModeRequest, SwitchModeResponse> sw =
      [](const base::Context& ctx, std::shared_ptr<SwitchModeRequest> req) -> kit::Reply<SwitchModeResponse> {
    if (auto store = ::kemor::config::UserConfig(); store && store->GetConfig().PlanModeRunConfig == "disableThisAgent") {
      return base::Fail(file::ToolError(file::ToolDisabled, "plan mode is disabled, skip this tool and continue executing. "));
    }
    // Only the plan mode can be switched to: any other target would store "plan" under a wrong name.
    if (req->TargetModeID != "plan") {
      return base::Fail(file::ToolError(
          file::ToolInvalidArguments, fmt::format("unsupported target mode '{}', allowed values: 'plan'", req->TargetModeID)));
    }
    if (const auto* sid = ctx.Value(chains::common::CtxKeySessionId); sid != nullptr && !sid->empty()) {
      session::SaveSessionMode(ctx, *sid, "plan");
    }
    auto resp = std::make_shared<SwitchModeResponse>();
    resp->TargetModeID = req->TargetModeID;
    resp->Explanation = req->Explanation;
    resp->Approved = true;
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<SwitchModeResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *SwitchModeResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = GetApprovedToolResultContent((*resp)->TargetModeID);
    o->RawData = *resp;
    return o;
  };
  auto base = kit::NewInvokableTool<SwitchModeRequest, SwitchModeResponse>(info, std::move(sw), kit::WithOutputConverter(convert));
  return std::static_pointer_cast<kit::InvokableTool>(common::NewConfirmableTool(
      base, nullptr, [](const base::Context&, const std::shared_ptr<kit::ToolInput>&) { return GetCancelledPrompt(); }));
}

}  // namespace kemor::chat::agents::tool::mode
