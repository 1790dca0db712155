#include "chat/agents/tool/plan/create_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "chat/agents/tool/common/confirmable.h"
#include "chat/agents/tool/mode/switch_mode.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/chains/common/context_keys.h"
#include "util/file_io.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::plan {

KEMOR_RECORD_JSON(CreatePlanRequest)
KEMOR_RECORD_JSON(CreatePlanResponse)

namespace {

constexpr const char* kCreatePlanDescription =
    "Use this tool to create a concise plan for the user to review and approve. Call it at the end of the planning "
    "phase, once you understand the task and have gathered the context you need.\n\n"
    "The `mode` parameter MUST be provided first.\n\n"
    "## Mode 1: \"write\"\n"
    "Writes a new plan or completely rewrites the existing one. Generate the fields in this order: mode, name, "
    "overview, plan.\n"
    "- Never speak of \"Phase\" or \"Step\" in the plan; speak of \"Task\".\n"
    "- Do not use this mode for mere notifications about an edited plan.\n\n"
    "## Mode 2: \"notify_update\"\n"
    "Use it after you edited the plan file with edit_file or search_replace, to tell the user that the plan changed. "
    "Provide only mode and overview; do not provide plan or name.\n\n"
    "## Examples\n"
    "Correct \"write\" call:\n"
    "{\"mode\": \"write\", \"name\": \"Add Login Page\", \"overview\": \"Add a login page backed by the existing auth "
    "service.\", \"plan\": \"# Add Login Page\\n\\n## Task 1: ...\"}\n\n"
    "Correct \"notify_update\" call:\n"
    "{\"mode\": \"notify_update\", \"overview\": \"Add a login page backed by the existing auth service, with remember-me "
    "support.\"}\n\n"
    "Wrong \"notify_update\" call (a plan must not be sent in this mode):\n"
    "{\"mode\": \"notify_update\", \"overview\": \"...\", \"plan\": \"# Add Login Page ...\"}\n\n"
    "## General rules\n"
    "- Write the plan in Markdown with sections; its first line is a level-1 heading.\n"
    "- Keep it concise and actionable: cite file paths and essential code snippets.\n"
    "- Ask clarifying questions before calling this tool, with the question tool, never inside the plan.\n"
    "- Prefer high-level decisions over low-level details; the plan should be easy to take in at a glance.\n"
    "- Write the plan in the user's preferred language.\n";

constexpr const char* kModeInvalid = "Invalid mode: {}. Must be either 'write' or 'notify_update'.";

std::string PlanFilePathOf(const kit::ToolInput& input) {
  auto it = input.Extra.find("specFilePath");
  if (it == input.Extra.end()) return "";
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return "";
}

base::Result<std::shared_ptr<CreatePlanRequest>> ParsePlanRequest(const std::shared_ptr<kit::ToolInput>& input) {
  auto req = std::make_shared<CreatePlanRequest>();
  if (!input) return base::Fail(base::Error("tool input is empty"));
  try {
    from_json(definition::Json::parse(input->Arguments), *req);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
  req->PlanFilePath = PlanFilePathOf(*input);
  return req;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return in.bad() ? "" : out.str();
}

// What one tool instance keeps between its calls. Calls of one tool turn run in parallel, so the kept
// values are read and written under a lock.
class planCreator {
 public:
  base::Status PreValidate(const std::shared_ptr<kit::ToolInput>& input) const {
    auto req = ParsePlanRequest(input);
    if (!req) return base::Fail(req.error());
    const CreatePlanRequest& r = **req;
    if (r.Mode.empty()) return base::Fail(base::Error("Mode is required. Must be either 'write' or 'notify_update'."));
    if (r.Mode == "write") {
      if (r.Plan.empty()) return base::Fail(base::Error("In write mode, the 'plan' field is required."));
      if (r.Overview.empty()) return base::Fail(base::Error("In write mode, the 'overview' field is required."));
      std::lock_guard lock(mu_);
      if (r.Name.empty() && planName_.empty()) {
        return base::Fail(base::Error("In write mode, the 'name' field is required on the first call."));
      }
      return base::Ok();
    }
    if (r.Mode == "notify_update") {
      if (!r.Plan.empty() || !r.Name.empty()) {
        return base::Fail(base::Error("In notify_update mode, 'plan' and 'name' must be empty."));
      }
      if (r.Overview.empty()) {
        return base::Fail(base::Error("In notify_update mode, the 'overview' field is required to describe the updated plan."));
      }
      return base::Ok();
    }
    return base::Fail(base::Error(fmt::format(kModeInvalid, r.Mode)));
  }

  static std::string GetCancelledPrompt(const std::shared_ptr<kit::ToolInput>& input) {
    std::string out = "The user did not approve your plan.\n";
    auto req = ParsePlanRequest(input);
    if (req && !(*req)->PlanFilePath.empty()) {
      out += fmt::format("Plan file saved at: {}\n", (*req)->PlanFilePath);
      out += "You can read the plan contents from this file. To update the plan, use your file editing tools directly "
             "on this file.\n";
    }
    return out;
  }

  std::shared_ptr<CreatePlanResponse> createPlan(const base::Context& ctx, const CreatePlanRequest& req) {
    auto resp = std::make_shared<CreatePlanResponse>();
    resp->Success = true;
    if (const auto* sid = ctx.Value(chains::common::CtxKeySessionId); sid != nullptr && !sid->empty()) {
      session::SaveSessionMode(ctx, *sid, "agent");
    }
    std::string path;
    {
      std::lock_guard lock(mu_);
      if (!req.PlanFilePath.empty()) planFilePath_ = req.PlanFilePath;
      resp->Overview = req.Overview;
      resp->PlanFilePath = planFilePath_;
      if (req.Mode == "write") {
        if (planName_.empty() && !req.Name.empty()) planName_ = req.Name;
        currentPlan_ = req.Plan;
        resp->Message = "Plan created successfully.";
      } else {
        resp->Message = "Plan update notification sent.";
      }
      resp->Name = planName_;
      resp->Plan = currentPlan_;
      path = planFilePath_;
    }
    if (!path.empty()) resp->PlanFileContent = ReadWholeFile(path);
    return resp;
  }

 private:
  mutable std::mutex mu_;
  std::string currentPlan_;
  std::string planName_;
  std::string planFilePath_;
};

std::shared_ptr<kit::ToolInfo> CreatePlanInfo() {
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "create_plan";
  info->Description = kCreatePlanDescription;
  info->ReadOnly = false;
  info->Parameters = std::make_shared<agent_graph::definition::Schema>();
  info->Parameters->Type = "object";
  info->Parameters->Properties["mode"] = {
      .Type = "string",
      .Description = "**REQUIRED**. Must be provided first. 'write': write a full plan (new plan or complete rewrite). "
                     "'notify_update': notify the user that the plan was updated through file editing tools.",
      .Enum = {"write", "notify_update"}};
  info->Parameters->Properties["name"] = {
      .Type = "string",
      .Description = "A short 3-4 word name for the plan. Required on the first 'write' call and ignored afterwards, so "
                     "that the plan file name stays stable. Generate it first, right after mode."};
  info->Parameters->Properties["overview"] = {
      .Type = "string",
      .Description = "A 1-2 sentence high-level description of the plan. Required for 'write'. For 'notify_update', "
                     "describe the overall plan after the updates, not what changed. Generate it second."};
  info->Parameters->Properties["plan"] = {
      .Type = "string",
      .Description = "The detailed, concrete plan. Required for 'write'; must be empty for 'notify_update'. Generate it "
                     "last."};
  info->Parameters->Required = {"mode"};
  return info;
}

}  // namespace

base::Result<std::shared_ptr<common::ConfirmableITool>> NewCreatePlanTool(const CreatePlanConfig&) {
  auto creator = std::make_shared<planCreator>();
  kit::InputParser parse = [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) -> base::Result<std::any> {
    auto req = ParsePlanRequest(input);
    if (!req) return base::Fail(req.error());
    return std::any(*req);
  };
  kit::InvokeFunc<CreatePlanRequest, CreatePlanResponse> run =
      [creator](const base::Context& ctx, std::shared_ptr<CreatePlanRequest> req) -> kit::Reply<CreatePlanResponse> {
    return creator->createPlan(ctx, *req);
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<CreatePlanResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *CreatePlanResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = fmt::format(
        "Plan file saved at:{}.User has approved your plan. You can now start implementing the plan as specified, it "
        "is attached for your reference. Do NOT edit the plan file itself.\nYou can use add_task tool to create task "
        "list according to the plan.\n",
        (*resp)->PlanFilePath);
    o->RawData = *resp;
    return o;
  };
  auto tool = kit::NewInvokableTool<CreatePlanRequest, CreatePlanResponse>(CreatePlanInfo(), std::move(run),
                                                                           kit::WithInputParser(parse),
                                                                           kit::WithOutputConverter(convert));
  return common::NewConfirmableTool(
      tool,
      [creator](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) { return creator->PreValidate(input); },
      [](const base::Context&, const std::shared_ptr<kit::ToolInput>& input) { return planCreator::GetCancelledPrompt(input); });
}

std::string GetConfirmPrompt(const std::string& planFilePath) {
  if (planFilePath.empty()) return "";
  const std::string content = ReadWholeFile(planFilePath);
  if (content.empty()) return "";
  const int64_t lines = static_cast<int64_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  return fmt::format("<attached_files>\n\n<code_selection path=\"{}\" lines=\"1-{}\">\n", planFilePath, lines) +
         ::kemor::util::FormatContentWithLineNumbers(content, 1, lines) + "</code_selection>\n\n</attached_files>\n\n";
}

std::string GetRejectedToolResultContent(const std::string&) {
  std::string out =
      "\n<system_reminder>\n"
      "Plan mode is still active. Understand the user's intent:\n"
      "- If the user wants changes to the plan, prefer editing the existing plan file with the file edit tools; do not "
      "rewrite the whole plan unless the user asks for a complete re-plan or a new plan\n"
      "- If the user wants you to begin executing the plan, go ahead and do so\n";
  if (mode::GetAskUserQuestionEnable()) {
    out += "- To ask clarifying questions about the plan, use the ask_user_question tool to present them to the user.\n\n";
  }
  out += "Remember: You MUST NOT make any edits (except the plan file) or run any non-readonly tools until explicitly "
         "instructed.\n</system_reminder>";
  return out;
}

}  // namespace kemor::chat::agents::tool::plan
