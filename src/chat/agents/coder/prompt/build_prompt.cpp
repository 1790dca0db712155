#include "chat/agents/coder/prompt/build_prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/clock.h"
#include "base/strings.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/prompt/chat_task.h"
#include "chat/agents/coder/prompt/environment.h"
#include "chat/agents/coder/prompt/workspace_tree.h"
#include "chat/agents/support/model_stream.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/support/project_rules.h"
#include "chat/agents/tool/mcp/names.h"
#include "chat/agents/tool/skill/skill_tool.h"
#include "chat/chains/common/helpers.h"
#include "chat/chains/common/keys.h"
#include "chat/service/session_service.h"
#include "chat/util/context_transform.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/records.h"
#include "dizuvedu/wiki_path.h"
#include "extension/rule/rule.h"
#include "global/global.h"
#include "memory/stm/history.h"
#include "prompt/context_detail.h"
#include "prompt/render.h"
#include "util/searchagent/search_agent.h"
#include "util/sysinfo.h"
#include "util/uri/uri.h"
#include "util/utf8.h"

namespace kemor::chat::agents::coder::prompt {

const char* const kAskApplyCodeBlockFormatReminderPrompt =
    "<reminder>\n"
    "When you change code, output every change in a fenced code block whose opening line is three backticks "
    "followed by language|CODE_EDIT_BLOCK|path/to/file, and put a \"// ... existing code ...\" line around each "
    "edit:\n"
    "```language|CODE_EDIT_BLOCK|path/to/file\n"
    "// ... existing code ...\n"
    "{{ EDIT_1 }}\n"
    "// ... existing code ...\n"
    "{{ EDIT_2 }}\n"
    "// ... existing code ...\n"
    "```\n"
    "- language: the language of the code.\n"
    "- EDIT_1, EDIT_2: the changed code.\n"
    "- CODE_EDIT_BLOCK: a constant flag that marks the block as a code edit.\n"
    "- path/to/file: the absolute path of the edited file; it must be correct.\n"
    "Output as little unchanged code as possible. Stand for every piece of unchanged code with the comment "
    "\"// ... existing code ...\" written in the comment syntax of the file's language, also when the user "
    "gave an incomplete snippet. Keep deleted lines as comments that begin with \"Deleted:\"; when a whole "
    "file is deleted, mark every line, for example \"// Deleted:old_code_line\".\n"
    "</reminder>";

const char* const kExistingCodeReminderPrompt =
    "<reminder>\n"
    "When you change code, name only the precise lines to edit and stand for unchanged code with a comment in "
    "the file's language, for example \"// ... existing code ...\".\n"
    "</reminder>";

namespace {

namespace lg = ::kemor::common::logging;
namespace ck = ::kemor::chat::chains::common;
namespace kp = ::kemor::prompt;
namespace stm = ::kemor::memory::stm;
using Inputs = std::map<std::string, std::any>;
constexpr std::string_view kPromptFlagScope = "client";

base::Error PromptError(const char* message) {
  return ::kemor::core::errors::AsError(::kemor::core::errors::New(500, message));
}

::kemor::core::experiment::ExperimentalCenter& PromptFlags() { return ::kemor::core::experiment::ConfigService(); }

std::string InputText(const Inputs& inputs, std::string_view key) {
  auto it = inputs.find(std::string(key));
  if (it == inputs.end()) return {};
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  return {};
}

::kemor::extension::rule::ProjectRuleContext RuleContextOf(const Inputs& inputs) {
  auto it = inputs.find(std::string(ck::KeyProjectRuleContext));
  if (it == inputs.end()) return {};
  if (const auto* r = std::any_cast<::kemor::extension::rule::ProjectRuleContext>(&it->second)) return *r;
  if (const auto* p = std::any_cast<std::shared_ptr<::kemor::extension::rule::ProjectRuleContext>>(&it->second); p && *p) {
    return **p;
  }
  return {};
}

// The first folder's path; a file names its folder.
std::string ProjectPathOf(const base::Context& ctx, const definition::WorkspaceInfo* ws) {
  if (!ws || ws->WorkspaceFolders.empty()) return {};
  std::string path = ::kemor::util::uri::URIToPath(ws->WorkspaceFolders.front().uri);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    lg::FromContext(ctx).Debugf("projectPath is not a directory, projectPath :  {} ", path);
    path = std::filesystem::path(path).parent_path().string();
  }
  return path;
}

// "Tuesday, December 15, 2026" in local time.
std::string TodayText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(base::GetClock().Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char weekday[32], month[32];
  std::strftime(weekday, sizeof weekday, "%A", &tm);
  std::strftime(month, sizeof month, "%B", &tm);
  return fmt::format("{}, {} {}, {}", weekday, month, tm.tm_mday, tm.tm_year + 1900);
}

bool EnvIsTrue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "true";
}

bool IsEvaluationSubAgentMode() { return ::kemor::global::DebugMode && EnvIsTrue("EVALUATION_SUB_AGENT_MODE"); }
bool IsClientEvaluationMode() { return ::kemor::global::DebugMode && EnvIsTrue("TAVISH_CLIENT_EVALUATION_MODE"); }

bool SearchAgentEnabled(const definition::AskParams& ask) {
  nlohmann::json extra = nlohmann::json::object();
  for (const auto& [k, v] : ask.extra) extra[k] = nlohmann::json::parse(v.dump(), nullptr, false);
  return ::kemor::util::searchagent::IsEnableSearchAgent(ask.mode, extra);
}

// The first n characters of text (all of it when shorter).
std::string FirstRunes(const std::string& text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) {
    size_t len = 0;
    (void)::kemor::util::DecodeRune(text, pos, len);
    pos += std::max<size_t>(len, 1);
  }
  return text.substr(0, std::min(pos, text.size()));
}

std::string Trimmed(const std::string& s) { return std::string(base::TrimSpace(s)); }

// The system prompt of a model family chosen by key (evaluation runs only).
base::Result<std::string> RenderEvaluationVariant(const std::string& modelKey, const kp::CoderAgentSystemPromptInput& in,
                                                  bool& replaced) {
  replaced = true;
  if (modelKey.find("codex") != std::string::npos) return kp::RenderCoderAgentSystemPromptCodex(in);
  if (modelKey.find("gpt") != std::string::npos) return kp::RenderCoderAgentSystemPromptGPT51(in);
  if (modelKey.find("gemini") != std::string::npos) return kp::RenderCoderAgentSystemPromptGemini3(in);
  replaced = false;
  return std::string();
}

void StoreInput(common::CoderAgentState& state, std::string_view key, std::any value) {
  state.Inputs[std::string(key)] = std::move(value);
}

}  // namespace

std::string fetchMemoryPrompt(const base::Context&, const Inputs& inputs) {
  if (!PromptFlags().GetBoolConfigWithEnv("memory.fetch.enable", kPromptFlagScope, true)) return {};
  return InputText(inputs, ck::KeyLongTermMemoryPrompt);
}

base::Result<definition::Patches> buildPromptPatches(kp::CoderAgentSystemPromptInput in) {
  definition::Patches patches;
  patches["k4"] = {definition::PatchItem{"remove_tool", 0, "", "search_replace"}};
  auto edit = [](std::string content) { return std::vector{definition::PatchItem{"edit_system_prompt", 0, std::move(content), ""}}; };
  if (PromptFlags().GetBoolConfigWithEnv("agent.prompt.gemini3.pro", kPromptFlagScope, true)) {
    auto ge3 = kp::RenderCoderAgentSystemPromptGemini3(in);
    if (!ge3) {
      lg::Errorf("Failed to render gemini3 CommonSystemPrompt {}", ge3.error().String());
      return std::unexpected(PromptError("failed to build prompt"));
    }
    patches["ge3"] = edit(std::move(*ge3));
  }
  if (PromptFlags().GetBoolConfigWithEnv("agent.prompt.g51", kPromptFlagScope, true)) {
    if (auto g51 = kp::RenderCoderAgentSystemPromptGPT51(in)) {
      patches["g51"] = edit(std::move(*g51));
    } else {
      lg::Errorf("Failed to render g51 CommonSystemPrompt {}", g51.error().String());
    }
  }
  if (auto codex = kp::RenderCoderAgentSystemPromptCodex(in)) {
    patches["g5cx"] = edit(std::move(*codex));
  } else {
    lg::Debugf("Failed to render g5cx CommonSystemPrompt, err={}", codex.error().String());
  }
  if (auto opus = kp::RenderCoderAgentSystemPromptOpus(in)) {
    patches["o*"] = edit(std::move(*opus));
  } else {
    lg::Debugf("Failed to render OPUS CommonSystemPrompt, err={}", opus.error().String());
  }
  return patches;
}

base::Result<kp::UserPromptsResult> getUserPrompts(const base::Context& ctx, const kp::CoderAgentUserPromptInput& in) {
  auto base = kp::RenderCoderAgentUserPromptBase(ctx, in);
  if (!base) return std::unexpected(base.error());
  auto memory = kp::RenderCoderAgentUserPromptMemoryAndWiki(in);
  if (!memory) return std::unexpected(memory.error());
  auto rules = kp::RenderCoderAgentUserPromptRule(in);
  if (!rules) return std::unexpected(rules.error());
  kp::UserPromptsResult out;
  out.UserPromptTaskBase = Trimmed(*base);
  out.UserPromptMemoryAndWiki = Trimmed(*memory);
  out.UserPromptRules = Trimmed(*rules);
  return out;
}

base::Result<BuiltPrompt> BuildPromptV2(const base::Context& ctx, definition::AskParams& ask,
                                        common::CoderAgentState& state) {
  auto log = lg::FromContext(ctx);
  auto& flags = PromptFlags();
  const Inputs& inputs = state.Inputs;
  const auto* workspace = ctx.Value(definition::kContextKeyWorkspace);

  // 1-3: project, extras, rules
  const std::string projectPath = ProjectPathOf(ctx, workspace);
  const auto extras = ContextProviderExtrasOf(ask);
  auto ruleContext = RuleContextOf(inputs);

  // 4: what the session's model was told
  stm::ConversationInfo info;
  if (auto known = stm::GetConversationInfo(ask.sessionId)) {
    info = std::move(*known);
  } else {
    auto [first, hasMessages] = stm::IsFirstConversationByDB(ask.sessionId);
    info.FirstConversion = first;
    if (hasMessages) {
      if (auto sessions = service::SessionServiceManager()) {
        if (auto stored = sessions->GetChatSessionFirstTurnRulesPrompt(ask.sessionId); stored && !stored->empty()) {
          info.ProjectRuleAndUserInfo = *stored;
        }
      }
    }
  }
  const bool first = info.FirstConversion;

  // 5: rules not sent yet
  if (!first) ruleContext.AgentsMDContent.clear();
  const auto fetched = support::FetchRules(info, ruleContext);
  TurnRules rules{fetched.HasRulesContext, fetched.AlwaysAppliedRules, fetched.ModelDecisionRules, fetched.UserRules};

  // 6: the request by chat task
  FileIndexPtr fileIndex;
  if (const auto* fi = ctx.Value(::kemor::core::transport::handler::rpc::kFileIndexerKey)) fileIndex = *fi;
  std::string taskText;
  if (auto t = buildUserPromptWithChatTask(ctx, ask, extras, fileIndex, inputs, rules)) taskText = std::move(*t);
  if (const auto* business = ctx.Value(support::kKeyBusinessContext); business && business->Info) {
    business->Info->name = FirstRunes(taskText, 10);
  }

  // 7: environment
  const HostEnvironment env = ReadHostEnvironment(ctx);
  std::string shell = ask.shellType;
  if (shell.empty()) {
    if (const char* s = std::getenv("SHELL")) shell = s;
  }
  const std::string preferred = support::GetPreferredLanguage(ctx);

  // 8-9: memory and wiki
  std::string memoryPrompt = fetchMemoryPrompt(ctx, inputs);
  if (memoryPrompt == info.MemoryPrompt) {
    memoryPrompt.clear();
  } else {
    info.MemoryPrompt = memoryPrompt;
  }
  const std::string wikiCatalogue =
      ::kemor::dizuvedu::FetchProjectWikiListPrompt(ctx, inputs, ::kemor::dizuvedu::GetWikiWorkspacePath(projectPath));

  // 10-11: edit hint and appended text
  std::string editFileHint;
  if (flags.GetBoolConfigWithEnv("edit.file.tool.avoid", kPromptFlagScope, true)) {
    if (::kemor::chat::util::NeedEditFile(ctx)) {
      editFileHint = "MUST always default to using the search_replace tool for file edits unless explicitly instructed "
                     "to use the edit_file tool. ";
    }
    editFileHint += "MUST NOT use the run_in_terminal tool to edit files.";
  }
  std::string appendPrompt = InputText(inputs, ck::KeySystemPromptAppend);
  if (ask.mode == "agent" && tool::mcp::isMcpDynamicLoadEnabled()) {
    appendPrompt += tool::mcp::buildDynamicLoadPrompt("", false);
  }

  // 12: the system prompt's input
  auto sys = std::make_shared<kp::CoderAgentSystemPromptInput>();
  sys->RequestId = ask.requestId;
  sys->SessionId = ask.sessionId;
  sys->IsKemor = true;
  sys->PreferredLanguage = preferred;
  sys->IsEnableMemoryGuide = flags.GetBoolConfigWithEnv("wiki.guided.prompt.enabled", kPromptFlagScope, true) &&
                             !wikiCatalogue.empty();
  sys->IsEvaluationMode = IsEvaluationSubAgentMode();
  sys->IsTavishProduct = false;
  sys->IsEnableSearchToolUsage = flags.GetBoolConfigWithEnv("search.tool.usage.prompt.enabled", kPromptFlagScope, true);
  sys->IsEnableSearchAgent = SearchAgentEnabled(ask);
  sys->IsEnableLsp = LspToolEnabled();
  sys->IsEnableMemoryUsage = flags.GetBoolConfigWithEnv("memory.usage.prompt.enabled", kPromptFlagScope, false);
  sys->IsSearchWikiInCodebase = flags.GetBoolConfigWithEnv("codebase.search.wiki.enabled", kPromptFlagScope, true);
  sys->IsEnableG51UserUpdatesSpec =
      flags.GetBoolConfigWithEnv("agent.prompt.g51.user.updates.spec", kPromptFlagScope, true);
  sys->IsEnableTodoWriteTool = flags.GetBoolConfigWithEnv("agent.tool.todo_write.enable", kPromptFlagScope, false);
  sys->IncludeExistingCode = flags.GetBoolConfigWithEnv("prompt.include.existingcode.enabled", kPromptFlagScope, false);
  sys->IsEnableEvaluationTodoPrompt =
      flags.GetBoolConfigValue("tool.todo.evaluation.prompt.enable", kPromptFlagScope, true);
  sys->EvaluationTodoPrompt =
      flags.GetStringConfigValue("tool.todo.evaluation.prompt", kPromptFlagScope, kEvaluationTodoPrompt);
  sys->EditFileHint = editFileHint;
  sys->AppendPrompt = appendPrompt;
  sys->SwitchModePromptEnable =
      !::kemor::global::IsBuildForPlugin() &&
      flags.GetBoolConfigWithEnv("agent.switch.mode.system.prompt.enable", kPromptFlagScope, false);
  sys->IsActivePlanEnable = flags.GetBoolConfigWithEnv("agent.experts.active.plan.enable", kPromptFlagScope, false);
  StoreInput(state, ck::KeyPromptSystemInput, sys);

  // 13: the system prompt by mode
  BuiltPrompt out;
  if (ask.mode == "chat" || ask.mode == "experts") {
    const bool chat = ask.mode == "chat";
    auto rendered = chat ? kp::RenderAskAgentSystemPrompt(*sys) : kp::RenderExpertsAgentSystemPrompt(*sys);
    if (!rendered) {
      if (chat) {
        log.Errorf("Failed to render aiDevelopCommonSystemPrompt {}", rendered.error().String());
      } else {
        log.Errorf("Failed to render expertsAgentSystemPrompt {}", rendered.error().String());
      }
      return std::unexpected(PromptError("failed to build prompt"));
    }
    out.SystemPrompt = std::move(*rendered);
  } else {
    const auto* agentContext = ctx.Value(common::CtxKeyCoderAgentContext);
    if (agentContext && *agentContext && (*agentContext)->Tools.empty()) sys->AskWithNoTools = true;
    auto rendered = kp::RenderCoderAgentSystemPrompt(*sys);
    if (!rendered) {
      log.Errorf("Failed to render aiDevelopCommonSystemPrompt {}", rendered.error().String());
      return std::unexpected(PromptError("failed to build prompt"));
    }
    out.SystemPrompt = std::move(*rendered);
    if (IsClientEvaluationMode()) {
      if (auto model = ::kemor::chat::util::PrepareModelConfig(ask)) {
        bool replaced = false;
        auto variant = RenderEvaluationVariant(model->key, *sys, replaced);
        if (replaced) out.SystemPrompt = variant ? std::move(*variant) : std::string();
      }
    }
    auto patches = buildPromptPatches(*sys);
    if (!patches) {
      log.Errorf("Failed to render SystemPrompt patches {}", patches.error().String());
      return std::unexpected(PromptError("failed to build SystemPrompt patches"));
    }
    out.Patches = std::move(*patches);
  }

  // 14: a system command's text is the whole user prompt
  if (IsSystemCommandTask(ask.chatTask)) {
    std::string text = taskText;
    if ((ask.mode == "agent" || ask.mode == "experts") && sys->IncludeExistingCode) {
      text += "\n";
      text += kExistingCodeReminderPrompt;
    }
    if (ask.mode == "chat" && first) {
      text += "\n";
      text += kAskApplyCodeBlockFormatReminderPrompt;
    }
    info.FirstConversion = false;
    stm::SetConversationInfo(ask.sessionId, info);
    out.UserPrompts.UserPromptTaskBase = std::move(text);
    return out;
  }

  // 15-18: trees, context items, modified and rejected files
  std::string trees;
  if (first && workspace) trees = BuildWorkspaceTrees(workspace->WorkspaceFolders);
  std::vector<ContextDetailPtr> details = ::kemor::chat::util::ConvertContextProviderExtras(extras);
  log.Infof("context provider details: {}", details.size());
  if (!details.empty()) {
    info.LastContextDetails = std::move(info.ContextDetails);
    info.ContextDetails = details;
  }
  if (ask.extra.find("deleteFromRequestId") == ask.extra.end()) {
    auto modified = BuildModifiedFileNotes(ctx, ask.sessionId, projectPath);
    details.insert(details.begin(), modified.begin(), modified.end());
  }
  if (auto rejected = getRejectedFilesPaths(ctx, ask.sessionId, ask.requestId)) {
    std::vector<ContextDetailPtr> notes;
    for (const auto& path : *rejected) notes.push_back(RejectedFileNote(path));
    details.insert(details.begin(), notes.begin(), notes.end());
  } else {
    log.Errorf("Failed to get rejected files paths: {}", rejected.error().String());
  }

  // 19: the open file, named once
  std::string openFile = ask.pluginPayloadConfig ? ask.pluginPayloadConfig->currentFilePath : std::string();
  if (openFile == info.CurrentOpenFilePath) {
    openFile.clear();
  } else {
    info.CurrentOpenFilePath = openFile;
  }

  // 20: the user prompt's input and its pieces
  auto user = std::make_shared<kp::CoderAgentUserPromptInput>();
  user->RequestId = ask.requestId;
  user->SessionId = ask.sessionId;
  if (workspace && !workspace->WorkspaceFolders.empty()) {
    user->WorkspacePath = "\n";
    for (const auto& f : workspace->WorkspaceFolders) {
      user->WorkspacePath += "- " + ::kemor::util::uri::URIToPath(f.uri) + "\n";
    }
  }
  user->ReferenceCatalogItemsString = Trimmed(trees);
  user->MemoryPrompt = Trimmed(memoryPrompt);
  user->ContextDetails = std::move(details);
  user->UserInputQuery = ck::GetUserInputQueryWithoutCode(ask.chatContext);
  user->FirstConversion = first;
  user->HasRulesContext = rules.HasRulesContext;
  user->AlwaysAppliedRules = rules.AlwaysAppliedRules;
  user->ModelDecisionRules = rules.ModelDecisionRules;
  user->UserRules = rules.UserRules;
  user->WikiCataloguePrompt = wikiCatalogue;
  user->OsInfo = env.OsInfo;
  user->OsVersion = env.OsVersion;
  user->Shell = shell;
  if (auto cwd = ask.extra.find("terminal_cwd"); cwd != ask.extra.end() && cwd->second.is_string()) {
    user->TerminalCWD = cwd->second.get<std::string>();
  }
  user->IdeInfo = env.IdeInfo;
  user->CurrentSystemTime = TodayText();
  user->CurrentOpenFilePath = openFile;
  user->PreferredLanguage = preferred;
  if (first) user->AgentsMDContent = ruleContext.AgentsMDContent;
  user->PowerShellV1 = ::kemor::util::IsWindowsPowerShellV1(env.OsInfo, shell);
  user->IncludeExistingCode = sys->IncludeExistingCode;
  user->AppendPrompt = InputText(inputs, ck::KeyUserPromptAppend);
  StoreInput(state, ck::KeyPromptUserInput, user);
  auto pieces = getUserPrompts(ctx, *user);
  if (!pieces) {
    log.Errorf("Failed to render user prompts {}", pieces.error().String());
    return std::unexpected(PromptError("failed to build user prompt"));
  }
  out.UserPrompts = std::move(*pieces);

  // 21: the first turn's rules are kept for the session
  if (first && !out.UserPrompts.UserPromptRules.empty()) {
    info.ProjectRuleAndUserInfo = out.UserPrompts.UserPromptRules;
    if (auto sessions = service::SessionServiceManager()) {
      (void)sessions->UpdateChatSessionFirstTurnRulesPrompt(ask.sessionId, info.ProjectRuleAndUserInfo);
    }
  }

  // 22: reminders
  if (ask.mode == "experts" && !first) {
    out.UserPrompts.UserPromptTaskBase +=
        "<system_reminder>\nDetermine whether new tasks needs to be created to fulfill the user's requirements, and "
        "if so, call the TaskCreate tool\n</system_reminder>";
  }

  // 23: skills
  std::string skills = tool::skill::BuildAvailableSkillsUserPromptFiltered(projectPath, {}, {});
  if (ask.mode == "agent" && tool::mcp::isMcpDynamicLoadEnabled()) skills += tool::mcp::GetMcpAvailableServersPrompt("");
  if (!skills.empty()) out.UserPrompts.SkillsPrompt = "<system-reminder>\n" + skills + "</system-reminder>";

  // 24: remembered for the next turn
  info.FirstConversion = false;
  stm::CleanConversationInfoMap();
  stm::SetConversationInfo(ask.sessionId, info);
  return out;
}

}  // namespace kemor::chat::agents::coder::prompt
