// The built-in registrations: each creator maps the builder's context and the tool's settings onto the
// tool's own configuration and returns the constructor's tool and error unchanged.
#include <nlohmann/json.hpp>

#include "chat/agents/tool/apply/create_file.h"
#include "chat/agents/tool/apply/delete_file.h"
#include "chat/agents/tool/apply/edit_file.h"
#include "chat/agents/tool/apply/search_replace.h"
#include "chat/agents/tool/codebase/feature/feature.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/codebase/search_tools.h"
#include "chat/agents/tool/factory/factory.h"
#include "chat/agents/tool/file/grep_code_v2.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/search_file.h"
#include "chat/agents/tool/human/ask_user.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/terminal.h"
#include "chat/agents/tool/lsp/problems.h"
#include "chat/agents/tool/memory/memory_tools.h"
#include "chat/agents/tool/plan/plan_tools.h"
#include "chat/agents/tool/projectrule/fetch_rule.h"
#include "chat/agents/tool/skill/skill_tool.h"
#include "chat/agents/tool/task/task_tools.h"
#include "chat/agents/tool/terminal/sandbox_terminal.h"
#include "chat/agents/tool/web/web_tools.h"
#include "chat/experts/tools/send_message.h"
#include "config/local_config.h"
#include "dizuvedu/wiki_path.h"

namespace kemor::chat::agents::tool::factory {
namespace {

using ToolResult = base::Result<std::shared_ptr<kit::InvokableTool>>;

inline constexpr int kDefaultMaxResultCount = 25;
inline constexpr int kDefaultMaxLineCount = 1000;
inline constexpr int64_t kDefaultTerminalTimeout = 1800;
inline constexpr int64_t kDefaultProblemsTimeout = 300;

// The worktree when there is one, else the project.
const std::string& WorkPath(const ToolFactoryContext& c) { return c.WorktreePath.empty() ? c.ProjectPath : c.WorktreePath; }

template <class N>
N OrDefault(N value, N def) {
  return value > 0 ? value : def;
}

ToolResult CreateSearchCodebase(const ToolFactoryContext& c, const ToolConfig& cfg) {
  codebase::SearchCodebaseConfig config;
  config.FileIndexer = c.FileIndexer;
  config.Embedder = c.Embedder;
  config.GraphSearcher = c.GraphSearcher;
  config.CommitSearcher = c.CommitSearcher;
  config.WikiWorkspacePath = ::kemor::dizuvedu::GetWikiWorkspacePath(c.ProjectPath);
  config.ExplanationDesc = c.ExplanationDesc;
  config.EnableFusion = cfg.EnableFusion;
  config.WikiPathResolver = c.WikiPathResolver;
  return codebase::NewSearchCodebaseTool(config);
}

// No commit searcher, wiki key or resolver, and never fusion.
ToolResult CreateSearchSymbol(const ToolFactoryContext& c, const ToolConfig&) {
  codebase::SearchCodebaseConfig config;
  config.FileIndexer = c.FileIndexer;
  config.Embedder = c.Embedder;
  config.GraphSearcher = c.GraphSearcher;
  config.ExplanationDesc = c.ExplanationDesc;
  return codebase::NewSearchSymbolTool(config);
}

ToolResult CreateLsp(const ToolFactoryContext& c, const ToolConfig& cfg) {
  return codebase::NewSearchLspTool({c.FileIndexer, c.ExplanationDesc, cfg.MaxTokenCount});
}

ToolResult CreateListDir(const ToolFactoryContext& c, const ToolConfig& cfg) {
  return file::NewListDirTool({WorkPath(c), cfg.IgnoreList});
}

ToolResult CreateSearchFile(const ToolFactoryContext& c, const ToolConfig& cfg) {
  return file::NewSearchFileToolV2({WorkPath(c), OrDefault(cfg.MaxResultCount, kDefaultMaxResultCount), c.ExplanationDesc, 0});
}

ToolResult CreateGrepCode(const ToolFactoryContext& c, const ToolConfig& cfg) {
  return file::NewGrepCodeToolV2(
      {WorkPath(c), OrDefault(cfg.MaxResultCount, kDefaultMaxResultCount), c.ExplanationDesc, 0, nullptr});
}

// In the project, not the worktree.
ToolResult CreateReadFile(const ToolFactoryContext& c, const ToolConfig& cfg) {
  codebase::ReadFileConfig config;
  config.WorkspacePath = c.ProjectPath;
  config.MaxLineCount = OrDefault(cfg.MaxLineCount, kDefaultMaxLineCount);
  config.FileIndexer = c.FileIndexer;
  config.RequestId = c.RequestId;
  if (codebase::feature::IsEnableGrepCodeV2()) return codebase::NewReadFileToolFormIdeV2(std::move(config));
  return codebase::NewReadFileToolFormIde(std::move(config));
}

ToolResult CreateSearchReplace(const ToolFactoryContext& c, const ToolConfig& cfg) {
  apply::SearchReplaceConfig config;
  config.SessionId = c.SessionId;
  config.RequestId = c.RequestId;
  config.ExplanationDesc = c.ExplanationDesc;
  config.BaseEditTool = cfg.BaseEditTool;
  return apply::NewSearchReplaceTool(config);
}

ToolResult CreateEditFile(const ToolFactoryContext& c, const ToolConfig&) {
  return apply::NewEditFileTool({c.SessionId, c.RequestId, c.ExplanationDesc, {}});
}

ToolResult CreateCreateFile(const ToolFactoryContext& c, const ToolConfig& cfg) {
  return apply::NewCreateFileTool({c.SessionId, c.RequestId, c.ExplanationDesc, cfg.FilePathWhitelist});
}

ToolResult CreateDeleteFile(const ToolFactoryContext& c, const ToolConfig&) {
  return apply::NewDeleteFileTool({c.SessionId, c.RequestId, c.ExplanationDesc});
}

// The sub-session ids are not passed; the sandbox switch only to the editor's terminal.
ToolResult CreateRunInTerminal(const ToolFactoryContext& c, const ToolConfig& cfg) {
  ide::RunInTerminalConfig config;
  config.SessionId = c.SessionId;
  config.RequestId = c.RequestId;
  config.Timeout = OrDefault(cfg.Timeout, kDefaultTerminalTimeout);
  config.ExplanationDesc = c.ExplanationDesc;
  config.OsInfo = c.OsInfo;
  config.ShellType = c.ShellType;
  if (config::IsRemoteAgentMode()) {
    config.WorkspacePath = c.ProjectPath;
    return terminal::NewRunInTerminalTool(config);
  }
  config.WorkspacePath = WorkPath(c);
  config.SandboxEnabled = c.SandboxEnabled;
  return ide::NewRunInTerminalTool(config);
}

ToolResult CreateGetTerminalOutput(const ToolFactoryContext& c, const ToolConfig&) {
  ide::GetTerminalOutputConfig config{c.SessionId, c.RequestId, 0, c.ExplanationDesc};
  if (config::IsRemoteAgentMode()) return terminal::NewGetTerminalOutputTool(config);
  return ide::NewGetTerminalOutputTool(config);
}

ToolResult CreateGetProblems(const ToolFactoryContext& c, const ToolConfig& cfg) {
  ide::GetProblemsConfig config{c.SessionId, c.RequestId, OrDefault(cfg.Timeout, kDefaultProblemsTimeout),
                                c.ExplanationDesc};
  if (config::IsRemoteAgentMode()) return lsp::NewGetProblemsTool(config);
  return ide::NewGetProblemsTool(config);
}

ToolResult CreateCreateMemory(const ToolFactoryContext& c, const ToolConfig&) {
  return memory::NewCreateMemoryTool({c.RequestId, c.SessionId});
}

// The embedder bit only makes the builder create the shared embedder; the tool is not given it.
ToolResult CreateSearchMemory(const ToolFactoryContext& c, const ToolConfig&) {
  return memory::NewSearchMemoryTool(memory::SearchMemoryConfig{c.SessionId, c.RequestId, c.ProjectPath, c.ExplanationDesc, c.AgentRole, c.AgentType});
}

ToolResult CreateFetchContent(const ToolFactoryContext& c, const ToolConfig&) {
  return web::NewFetchContentTool({10000, c.ExplanationDesc});
}

ToolResult CreateSearchWeb(const ToolFactoryContext& c, const ToolConfig&) { return web::NewSearchWebTool({c.ExplanationDesc}); }

ToolResult CreateSendMessage(const ToolFactoryContext& c, const ToolConfig&) {
  return experts::tools::NewSendMessageTool({c.SessionId, c.SenderId, nullptr});
}

ToolResult CreateFetchRule(const ToolFactoryContext& c, const ToolConfig&) {
  return projectrule::NewFetchRuleTool({c.ProjectPath});
}

ToolResult CreateAddTasks(const ToolFactoryContext& c, const ToolConfig&) { return plan::NewAddTasksTool({c.ExplanationDesc}); }
ToolResult CreateUpdateTasks(const ToolFactoryContext& c, const ToolConfig&) { return plan::NewUpdateTasksTool({c.ExplanationDesc}); }
ToolResult CreateTodoWrite(const ToolFactoryContext&, const ToolConfig&) { return plan::NewTodoWriteTool({}); }
ToolResult CreateAskUser(const ToolFactoryContext&, const ToolConfig&) { return human::NewAskUserTool({}); }
ToolResult CreateTaskCreate(const ToolFactoryContext&, const ToolConfig&) { return task::NewTaskCreateTool({}); }
ToolResult CreateTaskUpdate(const ToolFactoryContext&, const ToolConfig&) { return task::NewTaskUpdateTool({}); }
ToolResult CreateTaskGet(const ToolFactoryContext&, const ToolConfig&) { return task::NewTaskGetTool({}); }
ToolResult CreateTaskList(const ToolFactoryContext&, const ToolConfig&) { return task::NewTaskListTool({}); }

ToolResult CreateSkill(const ToolFactoryContext& c, const ToolConfig&) { return skill::NewSkillTool({WorkPath(c), {}, {}}); }

}  // namespace

void RegisterBuiltinTools(ToolFactory& factory) {
  auto* f = dynamic_cast<DefaultToolFactory*>(&factory);
  if (f == nullptr) return;
  struct Entry {
    const char* type;
    ToolDependency deps;
    ToolResult (*create)(const ToolFactoryContext&, const ToolConfig&);
  };
  static constexpr Entry kBuiltinTools[] = {
      {"search_codebase", DependencyEmbedder | DependencyGraphSearcher | DependencyCommitSearcher, CreateSearchCodebase},
      {"search_symbol", DependencyEmbedder | DependencyGraphSearcher, CreateSearchSymbol},
      {"lsp", 0, CreateLsp},
      {"list_dir", 0, CreateListDir},
      {"search_file", 0, CreateSearchFile},
      {"grep_code", 0, CreateGrepCode},
      {"read_file", 0, CreateReadFile},
      {"search_replace", 0, CreateSearchReplace},
      {"edit_file", 0, CreateEditFile},
      {"create_file", 0, CreateCreateFile},
      {"delete_file", 0, CreateDeleteFile},
      {"run_in_terminal", 0, CreateRunInTerminal},
      {"get_terminal_output", 0, CreateGetTerminalOutput},
      {"get_problems", 0, CreateGetProblems},
      {"create_memory", 0, CreateCreateMemory},
      {"search_memory", DependencyEmbedder, CreateSearchMemory},
      {"fetch_content", 0, CreateFetchContent},
      {"search_web", 0, CreateSearchWeb},
      {"send_message", 0, CreateSendMessage},
      {"fetch_rule", 0, CreateFetchRule},
      {"add_tasks", 0, CreateAddTasks},
      {"update_tasks", 0, CreateUpdateTasks},
      {"todo_write", 0, CreateTodoWrite},
      {"ask_user", 0, CreateAskUser},
      {"TaskCreate", 0, CreateTaskCreate},
      {"TaskUpdate", 0, CreateTaskUpdate},
      {"TaskGet", 0, CreateTaskGet},
      {"TaskList", 0, CreateTaskList},
      {"skill", 0, CreateSkill},
  };
  for (const auto& e : kBuiltinTools) f->RegisterToolWithDependencies(e.type, e.create, e.deps);
}

}  // namespace kemor::chat::agents::tool::factory
