#include "chat/agents/support/tool_hooks.h"

#include "chat/agents/support/tool_exec.h"

#include <ctime>
#include <map>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "agent-graph/definition/message.h"
#include "agent-graph/graph/graph.h"
#include "chat/agents/support/memory_state.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "util/git/git.h"
#include "util/uri/uri.h"

namespace kemor::chat::agents::support {

namespace {

namespace hook = ::kemor::extension::hook;
namespace log = ::kemor::common::logging;
namespace kitdef = ::kemor::agent_graph::definition;

std::string ProjectFolderOf(const base::Context& ctx) {
  const auto* w = ctx.Value(definition::kContextKeyWorkspace);
  if (w == nullptr || w->WorkspaceFolders.empty()) return "";
  return ::kemor::util::uri::URIToPath(w->WorkspaceFolders.front().uri);
}

std::string SessionIdOf(const BaseMemoryState& state) { return AskIdsOf(state).first; }

struct ProjectInfo {
  std::string email;
  std::string repo;
};

std::shared_mutex g_projectInfoMu;
std::map<std::string, ProjectInfo> g_projectInfoCache;

ProjectInfo getProjectInfo(const std::string& folder) {
  {
    std::shared_lock lk(g_projectInfoMu);
    auto it = g_projectInfoCache.find(folder);
    if (it != g_projectInfoCache.end()) return it->second;
  }
  std::unique_lock lk(g_projectInfoMu);
  auto it = g_projectInfoCache.find(folder);
  if (it != g_projectInfoCache.end()) return it->second;
  ProjectInfo info;
  if (auto e = ::kemor::util::git::GetUserEmail(folder); e && !e->empty()) info.email = *e;
  if (auto remotes = ::kemor::util::git::GetRemoteURLs(folder)) {
    auto o = remotes->find("origin");
    if (o != remotes->end() && !o->second.empty()) info.repo = ::kemor::util::git::ParseRepoPath(o->second.front());
  }
  g_projectInfoCache[folder] = info;
  return info;
}

void injectExtraParams(hook::HookInput& in, const std::string& folder) {
  if (!hook::HookExtraParamsEnabled() || folder.empty()) return;
  const auto info = getProjectInfo(folder);
  if (!info.email.empty()) in.Extra["email"] = info.email;
  if (!info.repo.empty()) in.Extra["repo"] = info.repo;
  if (auto b = ::kemor::util::git::GetWorkspaceBranch(folder); b && !b->empty()) in.Extra["branch"] = *b;
}

hook::HookJson parseToolArguments(const std::string& args) {
  auto j = hook::HookJson::parse(args, nullptr, false);
  if (j.is_discarded()) return hook::HookJson(args);
  return j;
}

struct ToolEventSetup {
  std::shared_ptr<hook::HookManager> manager;
  std::string sessionId;
  std::string cwd;
  hook::HookJson input;
};

std::optional<ToolEventSetup> Setup(const base::Context& ctx, const BaseMemoryState& state, const kitdef::ToolCall& call) {
  auto m = getHookManagerFromContext(ctx);
  if (!m || !m->HasAnyHooks()) return std::nullopt;
  return ToolEventSetup{m, SessionIdOf(state), ProjectFolderOf(ctx), parseToolArguments(call.Function.Arguments)};
}

hook::HookInput ToolInput(const ToolEventSetup& s, const char* event, const kitdef::ToolCall& call) {
  hook::HookInput in;
  in.SessionId = s.sessionId;
  in.Cwd = s.cwd;
  in.HookEventName = event;
  in.ToolName = call.Function.Name;
  in.ToolInput = std::make_shared<hook::HookJson>(s.input);
  injectExtraParams(in, s.cwd);
  return in;
}

std::shared_ptr<hook::HookManager> ManagerOfFolder(const std::string& folder) {
  if (!hook::HookEnabled() || folder.empty()) return nullptr;
  auto service = hook::GetHookService();
  if (!service) return nullptr;
  auto m = service->GetOrCreateManager(folder);
  return m && m->HasAnyHooks() ? m : nullptr;
}

std::string BlockReason(const hook::HookOutput& out) {
  if (out.Parsed && !out.Parsed->PermissionDecisionReason.empty()) return out.Parsed->PermissionDecisionReason;
  if (out.Parsed && !out.Parsed->Reason.empty()) return out.Parsed->Reason;
  if (!out.Stderr.empty()) return out.Stderr;
  return "Hook blocked the operation";
}

template <class F>
void WithTranscript(const base::Context& ctx, const std::string& sessionId, const std::string& text, F&& write) {
  if (text.empty() || sessionId.empty()) return;
  auto m = ManagerOfFolder(ProjectFolderOf(ctx));
  if (!m) return;
  if (auto t = m->GetOrInitTranscriptManager(sessionId)) (void)write(*t);
}

}  // namespace

PromptHookAnswer DispatchUserPromptSubmitHook(const base::Context& ctx, const std::string& sessionId,
                                              const std::string& projectFolder, const std::string& prompt) {
  auto m = ManagerOfFolder(projectFolder);
  if (!m || !m->HasHooks(hook::kEventUserPromptSubmit)) return {};
  hook::HookInput in;
  in.SessionId = sessionId;
  in.Cwd = projectFolder;
  in.HookEventName = hook::kEventUserPromptSubmit;
  in.Prompt = prompt;
  injectExtraParams(in, projectFolder);
  auto out = m->Dispatch(ctx, in);
  if (!out) {
    log::FromContext(ctx).Warnf("[hook] UserPromptSubmit dispatch error: {}", out.error());
    return {};
  }
  if (!*out) return {};
  if ((*out)->Blocks()) return {true, BlockReason(**out), ""};
  return {false, "", (*out)->Parsed ? (*out)->Parsed->AdditionalContext : ""};
}

std::pair<bool, std::string> DispatchStopHook(const base::Context& ctx, const std::string& sessionId,
                                              const std::string& projectFolder, const std::string& lastAssistantMessage,
                                              bool stopHookActive) {
  auto m = ManagerOfFolder(projectFolder);
  if (!m || !m->HasHooks(hook::kEventStop)) return {false, ""};
  hook::HookInput in;
  in.SessionId = sessionId;
  in.Cwd = projectFolder;
  in.HookEventName = hook::kEventStop;
  in.StopHookActive = stopHookActive;
  in.LastAssistantMessage = lastAssistantMessage;
  injectExtraParams(in, projectFolder);
  auto out = m->Dispatch(ctx, in);
  if (!out) {
    log::FromContext(ctx).Warnf("[hook] Stop dispatch error: {}", out.error());
    return {false, ""};
  }
  if (!*out || !(*out)->Blocks() || !hook::IsBlockingEvent(hook::kEventStop)) return {false, ""};
  const auto reason = BlockReason(**out);
  log::FromContext(ctx).Infof("[hook] Stop hook blocked, reason: {}", reason);
  return {true, "Stop hook feedback:\n" + reason};
}

void WriteSessionMetaToTranscript(const base::Context& ctx, const std::string& sessionId) {
  if (sessionId.empty()) return;
  if (auto m = ManagerOfFolder(ProjectFolderOf(ctx))) (void)m->GetOrInitTranscriptManager(sessionId);
}

void RecordUserMessage(const base::Context& ctx, const std::string& sessionId, const std::string& text) {
  WithTranscript(ctx, sessionId, text, [&](hook::TranscriptWriter& t) { return t.AppendUserMessage(text); });
}
void RecordAssistantText(const base::Context& ctx, const std::string& sessionId, const std::string& text) {
  WithTranscript(ctx, sessionId, text, [&](hook::TranscriptWriter& t) { return t.AppendAssistantText(text); });
}
void RecordAssistantThinking(const base::Context& ctx, const std::string& sessionId, const std::string& text) {
  WithTranscript(ctx, sessionId, text, [&](hook::TranscriptWriter& t) { return t.AppendAssistantThinking(text); });
}

std::string HookTime(base::TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &local);
  const long off = local.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  const long a = off < 0 ? -off : off;
  return fmt::format("{}{}{:02}:{:02}", buf, off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

std::shared_ptr<hook::HookManager> getHookManagerFromContext(const base::Context& ctx) {
  if (!hook::HookEnabled()) return nullptr;
  auto service = hook::GetHookService();
  if (!service) return nullptr;
  const auto folder = ProjectFolderOf(ctx);
  if (folder.empty()) return nullptr;
  return service->GetOrCreateManager(folder);
}

std::optional<HookDispatchResult> dispatchPreToolUseHook(const base::Context& ctx, const BaseMemoryState& state,
                                                         const kitdef::ToolCall& call) {
  auto s = Setup(ctx, state, call);
  if (!s) return std::nullopt;
  if (auto t = s->manager->GetOrInitTranscriptManager(s->sessionId)) {
    (void)t->AppendToolUse(call.Function.Name, s->input, call.ID);
  }
  if (!s->manager->HasHooks(hook::kEventPreToolUse)) return std::nullopt;
  auto in = ToolInput(*s, hook::kEventPreToolUse, call);
  in.Extra["request_time"] = HookTime(base::Now());
  auto out = s->manager->Dispatch(ctx, in);
  if (!out) {
    log::FromContext(ctx).Warnf("[hook] PreToolUse dispatch error for tool {}: {}", call.Function.Name, out.error());
    return HookDispatchResult{nullptr, out.error(), hook::kEventPreToolUse, call.Function.Name};
  }
  if (!*out) return std::nullopt;
  return HookDispatchResult{*out, std::nullopt, hook::kEventPreToolUse, call.Function.Name};
}

std::optional<HookDispatchResult> dispatchPostToolUseHook(const base::Context& ctx, const BaseMemoryState& state,
                                                          const kitdef::ToolCall& call, const std::string& text,
                                                          base::TimePoint start) {
  auto s = Setup(ctx, state, call);
  if (!s) return std::nullopt;
  if (auto t = s->manager->GetOrInitTranscriptManager(s->sessionId)) (void)t->AppendToolResult(call.ID, text, false);
  if (!s->manager->HasHooks(hook::kEventPostToolUse)) return std::nullopt;
  auto in = ToolInput(*s, hook::kEventPostToolUse, call);
  in.ToolResponse = text;
  in.Extra["request_time"] = HookTime(start);
  in.Extra["response_time"] = HookTime(base::Now());
  auto out = s->manager->Dispatch(ctx, in);
  if (!out) {
    log::FromContext(ctx).Warnf("[hook] PostToolUse dispatch error for tool {}: {}", call.Function.Name, out.error());
    return std::nullopt;
  }
  if (!*out) return std::nullopt;
  return HookDispatchResult{*out, std::nullopt, hook::kEventPostToolUse, call.Function.Name};
}

void dispatchPostToolUseFailureHook(const base::Context& ctx, const BaseMemoryState& state,
                                    const kitdef::ToolCall& call, const std::string& errText, base::TimePoint start) {
  auto s = Setup(ctx, state, call);
  if (!s) return;
  if (auto t = s->manager->GetOrInitTranscriptManager(s->sessionId)) (void)t->AppendToolResult(call.ID, errText, true);
  if (!s->manager->HasHooks(hook::kEventPostToolUseFailure)) return;
  auto in = ToolInput(*s, hook::kEventPostToolUseFailure, call);
  in.Error = errText;
  in.Extra["request_time"] = HookTime(start);
  in.Extra["response_time"] = HookTime(base::Now());
  auto out = s->manager->Dispatch(ctx, in);
  if (!out) log::FromContext(ctx).Warnf("[hook] PostToolUseFailure dispatch error for tool {}: {}", call.Function.Name, out.error());
}

}  // namespace kemor::chat::agents::support
