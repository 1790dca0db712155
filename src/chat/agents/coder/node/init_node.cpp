#include "chat/agents/coder/node/init_node.h"

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/coder/plan_mode_rules.h"
#include "chat/agents/coder/processor.h"
#include "chat/agents/coder/prompt/build_prompt.h"
#include "chat/agents/coder/prompt/chat_task.h"
#include "chat/agents/support/agent_reports.h"
#include "chat/agents/support/chat_context.h"
#include "chat/agents/support/tool_hooks.h"
#include "chat/agents/tool/session/session_mode.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/experts/team_storage.h"
#include "chat/service/working_space_service.h"
#include "chat/service/working_space_state.h"
#include "chat/service/working_space_types.h"
#include "chat/util/model_config.h"
#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"
#include "definition/records.h"
#include "memory/stm/history.h"
#include "prompt/inputs.h"

namespace kemor::chat::agents::coder::node {

namespace {

namespace ag = ::kemor::agent_graph::definition;
namespace lg = ::kemor::common::logging;
namespace errs = ::kemor::core::errors;
namespace stm = ::kemor::memory::stm;

constexpr const char* kNowYouHaveTools =
    "\nYour previous responses may not have had access to tools, but now you do. Please call tools like "
    "search_replace, run_in_terminal, get_problems and others as appropriate.\nNEVER output CODE_EDIT_BLOCK code to "
    "the me, unless requested.";
constexpr const char* kToolsChangedTips =
    "\n<tips>\nThe list of available tools has changed. Please check the list of available tools carefully and do not "
    "call unsupported tools such as run_in_terminal, search_replace, etc.\n</tips>";

ag::ChatMessagePart Text(std::string t) {
  ag::ChatMessagePart p;
  p.Type = ag::kPartTypeText;
  p.Text = std::move(t);
  return p;
}

std::vector<std::string> HistoryImageUrls(const std::vector<ag::MessagePtr>& history) {
  std::vector<std::string> out;
  for (const auto& m : history) {
    if (!m || m->Role != ag::kRoleUser) continue;
    for (const auto& p : m->MultiContent) {
      if (p.Type == ag::kPartTypeImageURL && p.ImageURL && !p.ImageURL->URL.empty()) out.push_back(p.ImageURL->URL);
    }
  }
  return out;
}

std::vector<std::string> AskImageUrls(const common::CoderAgentState& state) {
  std::vector<std::string> out;
  auto it = state.Inputs.find("key_context_provider_extra");
  if (it == state.Inputs.end()) return out;
  const auto* extras = std::any_cast<std::vector<definition::CustomContextProviderExtra>>(&it->second);
  if (extras == nullptr) return out;
  for (const auto& e : *extras) {
    const auto& extra = e.SelectedItem.Extra;
    if (e.Name != "image" || !extra.is_object() || extra.empty()) continue;
    auto url = extra.find("imgUrl");
    if (url != extra.end() && url->is_string()) out.push_back(url->get<std::string>());
  }
  return out;
}

std::vector<std::string> AttachedImagePaths(const definition::AskParams& ask) {
  auto it = ask.extra.find("attachedImagePaths");
  if (it == ask.extra.end() || !it->second.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& p : it->second) {
    if (!p.is_string()) return {};
    out.push_back(p.get<std::string>());
  }
  return out;
}

// Posts an experts add-message ask to the leader's inbox of the team it names.
base::Status PostToLeader(const lg::Logger& log, const definition::AskParams& ask) {
  auto storage = experts::NewTeamStorage(ask.addUserMessageSessionId);
  if (!storage.Exists()) {
    const std::string text = fmt::format("team session {} not found", ask.sessionId);
    log.Errorf("TeamNotFound : {}", text);
    return base::Fail(text);
  }
  auto leader = experts::GetLeaderTeamId(storage);
  if (!leader) {
    log.Errorf("experts/addUserMessage: failed to get leader teamId: {}", leader.error());
    return base::Fail(leader.error());
  }
  experts::types::InboxMessage m;
  m.MessageId = ask.requestId;
  m.From = "user";
  m.Text = ask.requestId;
  m.Summary = ask.questionText;
  m.Timestamp = support::HookTime(base::Now());
  m.Read = false;
  m.Type = "notification";
  if (auto s = experts::messaging::InboxStore(storage.SessionPath()).Append(*leader, m); !s) {
    log.Errorf("experts/addUserMessage: failed to append message: {}", s.error());
    return base::Fail(s.error());
  }
  return base::Ok();
}

}  // namespace

std::vector<ag::ChatMessagePart> buildMultiContent(const MultiContentInput& in) {
  std::vector<ag::ChatMessagePart> parts;
  const bool reminder =
      ::kemor::core::experiment::ConfigService().GetBoolConfigWithEnv("user.prompt.system.reminder.enable", "client", true);
  if (reminder && in.modelKey != "lite" && in.modelKey != "ultimate") {
    parts.push_back(Text(
        "<system-reminder>\nAs you answer the user's questions, you can use the following context:\n"
        "# important-instruction-reminders\nDO NOT proactively create documentation files (*.md, *.txt, README, etc.) "
        "unless explicitly requested.\nALWAYS prefer editing an existing file to creating a new one.\n</system-reminder>"));
  }
  if (in.prompts) {
    if (!in.prompts->UserPromptRules.empty()) parts.push_back(Text(in.prompts->UserPromptRules));
    if (!in.prompts->UserPromptMemoryAndWiki.empty()) parts.push_back(Text(in.prompts->UserPromptMemoryAndWiki));
    if (!in.prompts->SkillsPrompt.empty()) parts.push_back(Text(in.prompts->SkillsPrompt));
  }
  const bool taskBase = in.prompts && !in.prompts->UserPromptTaskBase.empty();
  parts.push_back(Text(taskBase ? in.prompts->UserPromptTaskBase : in.userPrompt));
  for (const auto& url : in.imageUrls) {
    if (std::find(in.historyImageUrls.begin(), in.historyImageUrls.end(), url) != in.historyImageUrls.end()) continue;
    ag::ChatMessagePart p;
    p.Type = ag::kPartTypeImageURL;
    p.ImageURL = std::make_shared<ag::ChatMessageImageURL>();
    p.ImageURL->URL = url;
    p.ImageURL->MIMEType = "image/png";
    parts.push_back(std::move(p));
  }
  if (!in.attachedImagePaths.empty()) {
    std::string t =
        "<attached_images>\nNote: The following image paths correspond to the same images already provided to you. "
        "Do NOT read these files again - they are provided solely for passing to sub-agents (like Task tool) when "
        "they need to access these images.\n";
    for (const auto& p : in.attachedImagePaths) t += fmt::format("- {}\n", p);
    t += "</attached_images>";
    parts.push_back(Text(std::move(t)));
  }
  return parts;
}

base::Result<::kemor::agent_graph::graph::StatePtr> initNode(const base::Context& ctx,
                                                             ::kemor::agent_graph::graph::StatePtr in) {
  auto state = std::dynamic_pointer_cast<common::CoderAgentState>(in);
  if (!state) return base::Fail("convert state to CoderAgentState error");
  auto log = lg::FromContext(ctx);
  state->LastUpdateTasksToolCallCount = common::GetToolCallLimit();
  auto ask = common::AskParamsOf(*state);
  if (!ask) return base::Fail("AskParams not found");
  const std::string sessionId = ask->sessionId;
  const std::string requestId = ask->requestId;

  auto history = stm::GetMessageHistory(ctx, sessionId);
  if (history.Ok && history.Messages.empty()) {
    stm::ConversationInfo first;
    first.FirstConversion = true;
    stm::SetConversationInfo(sessionId, first);
  }
  std::vector<ag::MessagePtr> historyMessages;
  historyMessages.reserve(history.Messages.size());
  for (auto& m : history.Messages) historyMessages.push_back(std::make_shared<ag::Message>(std::move(m)));
  state->Inputs["key_history_messages"] = historyMessages;

  std::string systemPrompt, userPrompt;
  std::optional<::kemor::prompt::UserPromptsResult> parts;
  definition::Patches patches;
  bool buildFailed = false;
  if (ask->mode == "chat" && ask->taskDefinitionType == "custom") {
    auto custom = prompt::BuildCustomInstructsPrompt(ctx, *ask);
    if (!custom) {
      log.Errorf("[initNode] build custom instructs prompt error, requestId={}, err={}", requestId, custom.error());
      return base::Fail(errs::AsError(errs::New(500, "failed to build custom instructs prompt")));
    }
    systemPrompt = custom->SystemPrompt;
    userPrompt = custom->UserPrompt;
  } else {
    auto built = prompt::BuildPromptV2(ctx, *ask, *state);
    if (built) {
      systemPrompt = built->SystemPrompt;
      parts = built->UserPrompts;
      patches = built->Patches;
    } else {
      log.Errorf("[initNode] build prompt error, requestId={}, err={}", requestId, built.error());
      buildFailed = true;
    }
    if (hasPlanSlashCommand(*state)) tool::session::SaveSessionMode(ctx, sessionId, "plan");
  }
  state->Inputs["key_system_prompt_patches"] = patches;
  if (auto [snapshot, ok] = service::GetCurrentSnapshot(sessionId); ok && !snapshot.id.empty()) {
    if (auto manager = service::WorkingSpaceServiceManager()) {
      definition::SnapshotOperateParams op;
      op.id = snapshot.id;
      op.opType = std::string(service::OpSync);
      (void)manager->OperateSnapshot(ctx, op);
    }
  }
  if (systemPrompt.empty() || buildFailed) return base::Fail(errs::AsError(errs::New(500, "failed to build prompt")));
  ask->patches = patches;

  auto memory = state->GetShortTermMemory();
  if (!memory) return base::Fail("short term memory is nil");
  auto system = std::make_shared<ag::Message>();
  system->Role = ag::kRoleSystem;
  system->Content = systemPrompt;
  memory->SetMessages({system});
  log.Debugf("[common_dev_agent] mode={}, message, requestId={}, message={}", ask->mode, requestId,
             ag::Json(*system).dump());

  std::vector<std::string> historyImages;
  if (history.Ok && !historyMessages.empty()) {
    memory->AppendMessages(historyMessages);
    if (ask->mode == "agent" && history.HasAskMode) {
      if (!userPrompt.empty()) userPrompt += kNowYouHaveTools;
      if (parts && !parts->UserPromptTaskBase.empty()) parts->UserPromptTaskBase += kNowYouHaveTools;
    } else if (ask->mode == "chat" && history.HasAgentOrEditMode) {
      if (!userPrompt.empty()) userPrompt += kToolsChangedTips;
      if (parts && !parts->UserPromptTaskBase.empty()) parts->UserPromptTaskBase += std::string("\n") + kToolsChangedTips;
    }
    historyImages = HistoryImageUrls(historyMessages);
  }
  MultiContentInput content;
  content.prompts = parts ? &*parts : nullptr;
  content.userPrompt = userPrompt;
  if (auto model = util::PrepareModelConfig(*ask)) content.modelKey = model->key;
  content.imageUrls = AskImageUrls(*state);
  content.historyImageUrls = std::move(historyImages);
  content.attachedImagePaths = AttachedImagePaths(*ask);
  auto multi = buildMultiContent(content);
  const auto* agentCtx = ctx.Value(common::CtxKeyCoderAgentContext);
  if (agentCtx != nullptr && *agentCtx && (*agentCtx)->Tools.empty()) multi.push_back(Text(kNoToolsReminder));

  const std::string projectPath = definition::GetWorkspacePathFromContext(ctx);
  support::WriteSessionMetaToTranscript(ctx, sessionId);
  auto hook = support::DispatchUserPromptSubmitHook(ctx, sessionId, projectPath, ask->questionText);
  if (hook.blocked) {
    return base::Fail(errs::AsError(errs::New(40442, "UserPromptSubmit hook blocked: " + hook.reason)));
  }
  if (!hook.additionalContext.empty()) multi.push_back(Text(hook.additionalContext));

  auto user = std::make_shared<ag::Message>();
  user->Role = ag::kRoleUser;
  user->Content = userPrompt;
  user->MultiContent = std::move(multi);
  if (auto chatCtx = support::GetChatContext(ctx)) {
    if (auto extra = chatCtx->GetUserPromptExtra()) user->Extra = ag::JsonMap(extra->begin(), extra->end());
  }
  support::VexumUserMultiContent(sessionId, requestId, content.prompts, userPrompt);
  memory->AddMessage(user);
  if (auto saved = saveMessageHistory(*state, user.get(), {}); !saved) {
    log.Errorf("Failed to save user message history for requestId={}, sessionId={}: {}", requestId, sessionId,
               saved.error());
    auto storage = errs::DetectStorageError(saved.error());
    return base::Fail(errs::AsError(
        errs::New(storage ? storage->Code : 500, fmt::format("failed to save user message: {}", saved.error().String()))));
  }
  support::RecordUserMessage(ctx, sessionId, ask->questionText);
  state->CompactState.IsCompacting = history.CompactInfo.IsCompacting;
  state->CompactState.CompactingStartTime = history.CompactInfo.CompactingStartTime;
  state->CompactState.HasUnconsumedResult = history.CompactInfo.HasUnconsumedResult;
  state->CompactState.AsyncCompactMessageId = history.CompactInfo.MessageId;
  log.Debugf("[initNode] Compact status: IsCompacting={}, StartTime={}, HasUnconsumed={}",
             state->CompactState.IsCompacting, state->CompactState.CompactingStartTime,
             state->CompactState.HasUnconsumedResult);
  if (ask->sessionType == "experts_add_user_message") {
    if (auto s = PostToLeader(log, *ask); !s) return base::Fail(s.error());
  }
  return in;
}

}  // namespace kemor::chat::agents::coder::node
