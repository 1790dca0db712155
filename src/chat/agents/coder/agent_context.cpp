#include "chat/agents/coder/agent_context.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-graph/tool/invokable.h"
#include "chat/agents/coder/common/state.h"
#include "chat/agents/subagent/task/async_agent_tracker.h"
#include "chat/agents/subagent/task/custom_agent_loader.h"
#include "chat/agents/subagent/task/tool.h"
#include "chat/agents/support/index_sync.h"
#include "chat/agents/support/tool_status.h"
#include "chat/agents/tool/apply/create_file.h"
#include "chat/agents/tool/apply/delete_file.h"
#include "chat/agents/tool/apply/edit_file.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "chat/agents/tool/codebase/feature/feature.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/codebase/search_tools.h"
#include "chat/agents/tool/codebase/wiki_path.h"
#include "chat/agents/tool/factory/factory.h"
#include "chat/agents/tool/file/grep_code.h"
#include "chat/agents/tool/file/grep_code_v2.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/search_file.h"
#include "chat/agents/tool/human/ask_user.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/run_preview.h"
#include "chat/agents/tool/ide/terminal.h"
#include "chat/agents/tool/memory/memory_tools.h"
#include "chat/agents/tool/mode/switch_mode.h"
#include "chat/agents/tool/plan/create_plan.h"
#include "chat/agents/tool/plan/plan_tools.h"
#include "chat/agents/tool/projectrule/fetch_rule.h"
#include "chat/agents/tool/skill/skill_tool.h"
#include "chat/agents/tool/task/task_tools.h"
#include "chat/agents/tool/web/web_tools.h"
#include "chat/experts/messaging/inbox.h"
#include "chat/experts/team_storage.h"
#include "chat/experts/tools/send_message.h"
#include "chat/chains/common/context_keys.h"
#include "chat/util/model_config.h"
#include "codebase/commit/searcher.h"
#include "codebase/graph/searcher.h"
#include "common/logging/logging.h"
#include "components/embedder.h"
#include "config/settings_ops.h"
#include "config/user_config.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "dizuvedu/wiki_path.h"
#include "global/global.h"
#include "util/flags.h"
#include "util/paths.h"
#include "util/searchagent/search_agent.h"

namespace kemor::chat::agents::coder {

namespace {

namespace kit = ::kemor::agent_graph::tool;
namespace tl = ::kemor::chat::agents::tool;
namespace fs = std::filesystem;
using Tools = std::vector<std::shared_ptr<kit::BaseTool>>;

std::mutex g_coderToolCtorsMu;
std::optional<CoderToolConstructors> g_coderToolCtors;

// The packages' constructors, with any replacement a test installed.
CoderToolConstructors CurrentConstructors() {
  CoderToolConstructors c;
  {
    std::lock_guard lock(g_coderToolCtorsMu);
    if (g_coderToolCtors) c = *g_coderToolCtors;
  }
  if (!c.SearchCodebase) c.SearchCodebase = tl::codebase::NewSearchCodebaseTool;
  if (!c.SearchSymbol) c.SearchSymbol = tl::codebase::NewSearchSymbolTool;
  if (!c.Lsp) c.Lsp = tl::codebase::NewSearchLspTool;
  if (!c.FetchContent) c.FetchContent = tl::web::NewFetchContentTool;
  if (!c.SearchWeb) c.SearchWeb = tl::web::NewSearchWebTool;
  if (!c.Skill) c.Skill = tl::skill::NewSkillTool;
  return c;
}

bool ClientFlag(const char* key, bool def) {
  return ::kemor::util::Flags().GetBoolConfigWithEnv(key, ::kemor::util::kFlagScopeClient, def);
}

std::string LowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The first three steps of the switch_mode and create_plan rules; nullopt when they leave it to the
// slash command.
std::optional<bool> PlanToolsRuledOut() {
  auto log = ::kemor::common::logging::Default();
  if (global::IsBuildForPlugin()) {
    log.Debug("plan mode is disabled for JB plugin");
    return false;
  }
  if (!ClientFlag("agent.plan.mode.enable", true)) {
    log.Debug("plan mode is disabled by experiment config");
    return false;
  }
  return std::nullopt;
}

bool PlanModeDisabledByUser() {
  auto store = ::kemor::config::UserConfig();
  return store && store->GetConfig().PlanModeRunConfig == "disableThisAgent";
}

bool AskHasPlanCommand(const definition::AskParams* ask) {
  return ask != nullptr && support::HasPlanSlashCommand(ask->extra);
}

// The tools built for the turn by name; a constructor that fails is logged and its tool left out.
class CoderTools {
 public:
  explicit CoderTools(::kemor::common::logging::Logger log) : log_(std::move(log)) {}

  template <class T>
  void Add(const std::string& name, base::Result<std::shared_ptr<T>> made) {
    if (!made) {
      log_.Warnf("failed to create tool {}: {}", name, made.error());
      return;
    }
    if (*made) byName_[name] = std::move(*made);
  }
  bool Has(const std::string& name) const { return byName_.contains(name); }
  // Appends the named tool when it was built.
  void Append(Tools& list, const std::string& name) const {
    if (auto it = byName_.find(name); it != byName_.end()) list.push_back(it->second);
  }

 private:
  ::kemor::common::logging::Logger log_;
  std::map<std::string, std::shared_ptr<kit::BaseTool>> byName_;
};

// Model settings of the turn: the remote model service, no local client.
::kemor::agent_graph::util::LLMConfig loadConfigAndClient() {
  ::kemor::agent_graph::util::LLMConfig c;
  c.Enable = "tavish-server";
  return c;
}

// Writes the experts team record and gives the leader's inbox manager; none for a session id that does
// not name one team folder.
std::shared_ptr<experts::messaging::InboxManager> SetUpExpertsTeam(const ::kemor::common::logging::Logger& log,
                                                                   const std::string& sessionId) {
  if (!experts::IsPlainTeamSessionId(sessionId)) {
    log.Errorf("invalid session id for the experts team: {}", sessionId);
    return nullptr;
  }
  auto storage = experts::NewTeamStorage(sessionId);
  auto manager = experts::messaging::NewInboxManager(storage);
  experts::types::TeamMetadata meta;
  meta.Name = "Experts Team";
  meta.Description = "Multi-agent experts session";
  meta.Version = "v1";
  meta.SessionId = sessionId;
  experts::types::TeamMember leader;
  leader.TeamId = "leader";
  leader.Name = "Leader";
  leader.Role = "leader";
  meta.Members.push_back(std::move(leader));
  if (auto s = storage.CreateTeam(meta); !s) log.Errorf("failed to create team metadata: {}", s.error());
  return manager;
}

}  // namespace

void SetCoderToolConstructorsForTest(std::optional<CoderToolConstructors> constructors) {
  std::lock_guard lock(g_coderToolCtorsMu);
  g_coderToolCtors = std::move(constructors);
}

bool shouldAddSwitchModeTool(const definition::AskParams* ask) {
  if (auto ruled = PlanToolsRuledOut()) return *ruled;
  if (AskHasPlanCommand(ask)) return false;
  return !PlanModeDisabledByUser();
}

bool shouldAddCreatePlanTool(const definition::AskParams* ask) {
  if (auto ruled = PlanToolsRuledOut()) return *ruled;
  if (AskHasPlanCommand(ask)) return true;
  return !PlanModeDisabledByUser();
}

bool shouldAddSearchLspTool() {
  if (global::IsBuildForPlugin()) {
    ::kemor::common::logging::Default().Debug("search_lsp tool is disabled for plugin product");
    return false;
  }
  return ClientFlag("coder.agent.lsp.enabled", true);
}

bool shouldAddAskUserQuestionTool() {
  const bool on = tl::mode::GetAskUserQuestionEnable();
  if (!on) ::kemor::common::logging::Default().Debug("ask_user_question tool is disabled by experiment config");
  return on;
}

base::Result<base::Context> InitAgentContext(const base::Context& ctx, const std::string& /*configPath*/,
                                             const std::string& sessionId, const std::string& requestId,
                                             const std::string& mode, const std::string& shellType,
                                             const definition::AskParams* ask) {
  auto log = ::kemor::common::logging::FromContext(ctx);
  const bool experts = mode == "experts";

  nlohmann::json searchExtra = nlohmann::json::object();
  if (ask != nullptr) {
    if (auto it = ask->extra.find("modelConfig"); it != ask->extra.end()) {
      searchExtra["modelConfig"] = nlohmann::json::parse(it->second.dump(), nullptr, false);
    }
  }
  const bool searchAgent = ::kemor::util::searchagent::IsEnableSearchAgent(mode, searchExtra);

  const auto* workspace = ctx.Value(definition::kContextKeyWorkspace);
  if (workspace == nullptr) return base::Fail(base::Error("workspace info not found in context"));
  auto [projectPath, hasFolder] = workspace->GetWorkspaceFolder();
  if (!hasFolder) {
    return base::WithValue(ctx, common::CtxKeyCoderAgentContext, std::make_shared<common::AgentContext>());
  }
  std::error_code ec;
  if (fs::exists(projectPath, ec) && !fs::is_directory(projectPath, ec)) {
    log.Debugf("projectPath is not a directory, projectPath :  {} ", projectPath);
    projectPath = fs::path(projectPath).parent_path().string();
  }
  if (global::WaitForIndexerInit(projectPath)) {
    log.Infof("indexer initialized, workspacePath: {}", projectPath);
  } else {
    log.Errorf("indexer initialized failed, workspacePath: {}", projectPath);
  }

  std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> fileIndexer;
  if (const auto* fi = ctx.Value(core::transport::handler::rpc::kFileIndexerKey)) fileIndexer = *fi;
  auto agentContext = std::make_shared<common::AgentContext>();
  agentContext->LLMConfig = loadConfigAndClient();

  base::Context out = ctx;
  if (experts) {
    if (auto manager = SetUpExpertsTeam(log, sessionId)) {
      out = base::WithValue(out, experts::messaging::CtxKeyExpertsInboxManager, std::move(manager));
    }
  }

  // The workspace's index keeps no graph or git indexer yet: both searchers are made over none.
  log.Warnf("Failed to get graph file indexer for workspace {}", projectPath);
  log.Warnf("Failed to get git file indexer for workspace {}", projectPath);
  std::shared_ptr<components::TavishEmbedder> embedder;
  try {
    embedder = components::NewTavishEmbedder();
  } catch (const std::exception& e) {
    // No embedding client (the remote clients are not set up): the searches go without one.
    log.Warnf("failed to make the embedder: {}", e.what());
  }
  auto graphSearcher = ::kemor::codebase::graph::NewBaseGraphSearcher(nullptr);
  auto commitSearcher = ::kemor::codebase::commit::NewBaseCommitSearcher(nullptr);

  const std::string osInfo = LowerText(::kemor::util::CurrentOSType());
  std::string shell = shellType;
  if (shell.empty()) {
    if (const char* env = std::getenv("SHELL")) shell = env;
  }
  const bool sandbox = tl::factory::isSandboxEnable(osInfo);
  out = base::WithValue(out, chains::common::CtxKeyTerminalSandboxSwitch, sandbox);

  const std::string desc = tl::ide::kDefaultExplanationDesc;
  const bool lspFirst = shouldAddSearchLspTool();
  const bool needEditFile = ::kemor::chat::util::NeedEditFile(ctx);
  const bool todoWrite = ClientFlag("agent.tool.todo_write.enable", false);
  const auto ctors = CurrentConstructors();
  CoderTools tools(log);

  tl::codebase::SearchCodebaseConfig codebaseCfg;
  codebaseCfg.FileIndexer = fileIndexer;
  codebaseCfg.Embedder = embedder;
  codebaseCfg.GraphSearcher = graphSearcher;
  codebaseCfg.CommitSearcher = commitSearcher;
  codebaseCfg.WikiWorkspacePath = ::kemor::dizuvedu::GetWikiWorkspacePath(projectPath);
  codebaseCfg.ExplanationDesc = desc;
  codebaseCfg.EnableFusion = true;
  codebaseCfg.WikiPathResolver = tl::codebase::NewWikiPathResolver(projectPath, "coder_agent");
  tools.Add("search_codebase", ctors.SearchCodebase(codebaseCfg));
  tl::codebase::SearchCodebaseConfig symbolCfg = codebaseCfg;
  symbolCfg.CommitSearcher = nullptr;
  symbolCfg.WikiPathResolver = nullptr;
  symbolCfg.EnableFusion = false;
  tools.Add("search_symbol", ctors.SearchSymbol(symbolCfg));

  tools.Add("list_dir", tl::file::NewListDirTool({projectPath, {}}));
  const tl::file::SearchFileConfig searchFileCfg{projectPath, 25, desc, 0};
  if (::kemor::util::Flags().GetStringConfigWithEnv("codebase.searchfile.version", ::kemor::util::kFlagScopeClient,
                                                    "v1") == "v3") {
    tools.Add("search_file", tl::file::NewSearchFileToolV2(searchFileCfg));
  } else {
    tools.Add("search_file", tl::file::NewSearchFileTool(searchFileCfg));
  }
  const bool secondGeneration = tl::codebase::feature::IsEnableGrepCodeV2();
  if (secondGeneration) {
    tools.Add("grep_code", tl::file::NewGrepCodeToolV2({projectPath, 25, desc, 0, graphSearcher}));
  } else {
    tools.Add("grep_code", tl::file::NewGrepCodeTool({projectPath, 25, desc, 0, nullptr}));
  }
  tl::codebase::ReadFileConfig readCfg;
  readCfg.WorkspacePath = projectPath;
  readCfg.MaxLineCount = 1000;
  readCfg.FileIndexer = fileIndexer;
  readCfg.RequestId = requestId;
  tools.Add("read_file", secondGeneration ? tl::codebase::NewReadFileToolFormIdeV2(std::move(readCfg))
                                          : tl::codebase::NewReadFileToolFormIde(std::move(readCfg)));

  tl::apply::SearchReplaceConfig replaceCfg;
  replaceCfg.SessionId = sessionId;
  replaceCfg.RequestId = requestId;
  replaceCfg.ExplanationDesc = desc;
  if (!needEditFile) replaceCfg.BaseEditTool = "none";
  tools.Add("search_replace", tl::apply::NewSearchReplaceTool(replaceCfg));
  tools.Add("edit_file", tl::apply::NewEditFileTool({sessionId, requestId, desc, {}}));
  tools.Add("create_file", tl::apply::NewCreateFileTool({sessionId, requestId, desc, {}}));
  tools.Add("delete_file", tl::apply::NewDeleteFileTool({sessionId, requestId, desc}));

  tl::ide::RunInTerminalConfig terminalCfg;
  terminalCfg.WorkspacePath = projectPath;
  terminalCfg.SessionId = sessionId;
  terminalCfg.RequestId = requestId;
  terminalCfg.Timeout = 1800;
  terminalCfg.ExplanationDesc = desc;
  terminalCfg.OsInfo = osInfo;
  terminalCfg.ShellType = shell;
  terminalCfg.SandboxEnabled = sandbox;
  tools.Add("run_in_terminal", tl::ide::NewRunInTerminalTool(terminalCfg));
  tools.Add("get_terminal_output", tl::ide::NewGetTerminalOutputTool({sessionId, requestId, 0, desc}));
  tools.Add("get_problems", tl::ide::NewGetProblemsTool({sessionId, requestId, 300, desc}));
  tools.Add("lsp", ctors.Lsp({fileIndexer, desc, 0}));
  tools.Add("update_memory", tl::memory::NewCreateMemoryTool({requestId, sessionId}));
  tools.Add("fetch_content", ctors.FetchContent({10000, desc}));
  tools.Add("search_web", ctors.SearchWeb({desc}));
  tools.Add("search_memory", tl::memory::NewSearchMemoryTool(tl::memory::SearchMemoryConfig{sessionId, requestId, projectPath, desc, "", ""}));
  tools.Add("fetch_rules", tl::projectrule::NewFetchRuleTool({projectPath}));
  tools.Add("Skill", ctors.Skill({projectPath, {}, {}}));
  if (experts) {
    tools.Add("TaskCreate", tl::task::NewTaskCreateTool({sessionId}));
    tools.Add("TaskUpdate", tl::task::NewTaskUpdateTool({sessionId, ::kemor::chat::agents::subagent::task::ResolveToolCallIdByName,
                                                         ::kemor::chat::agents::subagent::task::ResolveAgentInfoByName}));
    tools.Add("TaskList", tl::task::NewTaskListTool({sessionId}));
    tools.Add("TaskGet", tl::task::NewTaskGetTool({sessionId}));
    tools.Add("SendMessage", experts::tools::NewSendMessageTool({sessionId, "leader", nullptr}));
  } else if (todoWrite) {
    tools.Add("todo_write", tl::plan::NewTodoWriteTool({sessionId}));
  } else {
    tools.Add("add_tasks", tl::plan::NewAddTasksTool({desc}));
    tools.Add("update_tasks", tl::plan::NewUpdateTasksTool({desc}));
  }

  Tools list;
  if (mode == "chat") {
    if (::kemor::config::GetAskModeUseTools()) {
      for (const char* name : {"search_codebase", "list_dir", "search_file", "grep_code", "read_file", "fetch_content",
                               "search_web", "fetch_rules", "search_memory", "Skill"}) {
        tools.Append(list, name);
      }
      tools.Append(list, tools.Has("lsp") ? "lsp" : "search_symbol");
    }
  } else {
    if (!searchAgent) {
      tools.Append(list, "search_codebase");
      if (!lspFirst) tools.Append(list, "search_symbol");
    }
    for (const char* name : {"list_dir", "search_file", "grep_code", "read_file", "search_replace", "create_file",
                             "delete_file", "run_in_terminal", "get_terminal_output", "get_problems", "update_memory",
                             "fetch_content", "search_web", "fetch_rules"}) {
      tools.Append(list, name);
    }
    if (lspFirst) tools.Append(list, "lsp");
    for (const char* name : {"todo_write", "add_tasks", "update_tasks", "TaskCreate", "TaskUpdate", "TaskList",
                             "TaskGet", "SendMessage", "search_memory", "Skill"}) {
      tools.Append(list, name);
    }
    if (needEditFile) tools.Append(list, "edit_file");
    log.Debug("[SubAgentMode] add sub_agent tool");
    if (!global::IsBuildForPlugin() && ClientFlag("agent.subagent.custom.enable", true)) {
      auto loaded = subagent::task::LoadAndRegisterCustomAgents(sessionId, projectPath);
      if (!loaded) {
        log.Debugf("[SubAgentMode] failed to load custom agents: {}", loaded.error());
      } else if (*loaded > 0) {
        log.Infof("[SubAgentMode] loaded {} custom agents from {} for session {}", *loaded, projectPath, sessionId);
      }
    } else {
      log.Info("custom sub agents are disabled by experiment config");
    }
    std::shared_ptr<const definition::AskParams> leaderAsk;
    if (ask != nullptr) leaderAsk = std::make_shared<const definition::AskParams>(*ask);
    if (auto agentTool = subagent::task::NewTaskTool(out, leaderAsk, projectPath)) {
      list.push_back(*agentTool);
    } else {
      log.Warnf("Failed to create sub agent tool: {}", agentTool.error());
    }
    if (support::IsPreviewEnable(ctx) && !experts) {
      tools.Add("run_preview", tl::ide::NewRunPreviewTool());
      tools.Append(list, "run_preview");
    }
    if (shouldAddAskUserQuestionTool()) {
      tools.Add("ask_user_question", tl::human::NewAskUserQuestionTool());
      tools.Append(list, "ask_user_question");
    }
    if (shouldAddSwitchModeTool(ask)) {
      tools.Add("switch_mode", tl::mode::NewSwitchModeTool());
      tools.Append(list, "switch_mode");
    }
    if (shouldAddCreatePlanTool(ask)) {
      tools.Add("create_plan", tl::plan::NewCreatePlanTool());
      tools.Append(list, "create_plan");
    }
  }

  agentContext->Tools = std::move(list);
  auto& center = ::kemor::core::experiment::ConfigService();
  agentContext->Gpt5ReasoningTruncateEnable =
      center.GetBoolConfigValue("agent.g5.reasoning.truncate.enable", ::kemor::core::experiment::ScopeClient, false);
  agentContext->Gpt5ReasoningKeepFrom =
      center.GetIntConfigValue("agent.g5.reasoning.keep.from", ::kemor::core::experiment::ScopeClient, 5);
  return base::WithValue(out, common::CtxKeyCoderAgentContext, std::move(agentContext));
}

}  // namespace kemor::chat::agents::coder
