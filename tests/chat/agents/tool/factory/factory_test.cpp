// The tool factory and builder over a temporary workspace, with the real `rg` behind grep_code.
#include "chat/agents/tool/factory/factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "chat/agents/tool/file/tool_fixture.h"
#include "chat/chains/common/context_keys.h"
#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "core/experiment/util_flags.h"
#include "core/telemetry/reporter_fixture.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "remoting/clients.h"
#include "util/fake_flags.h"

namespace kemor::chat::agents::tool::factory {
namespace {

using testing::Call;
using testing::Workspace;
using Json = nlohmann::json;

// Sets or clears an environment variable for the life of the object.
class FactoryEnv {
 public:
  FactoryEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~FactoryEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> NamesOf(const std::vector<std::shared_ptr<kit::BaseTool>>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back((*t->Info(base::Background()))->Name);
  return out;
}

std::string DescriptionOf(const std::shared_ptr<kit::BaseTool>& tool) { return (*tool->Info(base::Background()))->Description; }

std::shared_ptr<kit::InvokableTool> Only(ToolBuilder& b, const ToolType& type) {
  auto tools = b.AddTool(type).Build();
  EXPECT_FALSE(tools.empty()) << type;
  return tools.empty() ? nullptr : std::dynamic_pointer_cast<kit::InvokableTool>(tools.back());
}

class ToolFactoryTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    core::telemetry::ReporterTest::SetUp();
    flags_.stored["client.tool.content.from_ide.rate"] = "0";  // read_file reads from disk
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});  // the embedder's client
  }
  // A turn's context over ws_: its workspace and file index, and optionally a worktree.
  base::Context TurnCtx(std::optional<std::string> worktree = std::nullopt) const {
    definition::WorkspaceInfo info;
    info.WorkspaceFolders.push_back({"file://" + ws_.Root(), "ws"});
    auto ctx = base::WithValue(ws_.Ctx(), definition::kContextKeyWorkspace, info);
    if (worktree) ctx = base::WithValue(ctx, chains::common::ContextKeyWorktreePath, *worktree);
    return ctx;
  }
  ToolBuilder Standard(const base::Context& ctx, const definition::AskParams* ask = nullptr) const {
    auto b = InitFromStandardContext(ctx, "session-1", "request-1", ask);
    EXPECT_TRUE(b.has_value()) << b.error().String();
    return std::move(*b);
  }

  Workspace ws_;
  ::kemor::util::testing::FakeFlags flags_;
};

TEST_F(ToolFactoryTest, CodingToolSetKeepsOrderAndSkipsWhatCannotBeBuilt) {
  ToolBuilder b = Standard(TurnCtx());
  for (const char* type : {"grep_code", "read_file", "search_file", "nope", "list_dir", "search_replace",
                           "run_in_terminal", "get_problems", "ask_user", "create_memory"}) {
    b.AddTool(type);
  }
  auto tools = b.Build();
  EXPECT_EQ(NamesOf(tools), (std::vector<std::string>{"grep_code", "read_file", "search_file", "list_dir", "search_replace",
                                                      "run_in_terminal", "get_problems", "ask_user", "update_memory"}));
  EXPECT_NE(DescriptionOf(tools[2]).find("Limited to 25 results"), std::string::npos) << DescriptionOf(tools[2]);
  EXPECT_NE(DescriptionOf(tools[1]).find("exceeds 1000 lines"), std::string::npos) << DescriptionOf(tools[1]);
}

TEST_F(ToolFactoryTest, CountOptionsAndTheirDefaults) {
  struct Case {
    const char* name;
    ToolType type;
    std::vector<ToolConfigOption> options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"search_file default", "search_file", {}, "Limited to 25 results"},
      {"search_file negative", "search_file", {ToolOptMaxResultCount(-5)}, "Limited to 25 results"},
      {"search_file set", "search_file", {ToolOptMaxResultCount(7)}, "Limited to 7 results"},
      {"read_file zero", "read_file", {ToolOptMaxLineCount(0)}, "exceeds 1000 lines"},
      {"read_file set", "read_file", {ToolOptMaxLineCount(400)}, "exceeds 400 lines"},
  };
  for (const auto& c : cases) {
    ToolBuilder b = Standard(TurnCtx());
    auto tools = b.AddToolWithConfig(c.type, c.options).Build();
    ASSERT_EQ(tools.size(), 1u) << c.name;
    EXPECT_NE(DescriptionOf(tools[0]).find(c.want), std::string::npos) << c.name << ": " << DescriptionOf(tools[0]);
  }
}

TEST_F(ToolFactoryTest, GrepCodeCountFallsBackTo25) {
  std::string many;
  for (int i = 0; i < 10; ++i) many += "hit\n";
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) ws_.Write(name, many);
  ToolBuilder b = Standard(TurnCtx());
  auto grep = std::dynamic_pointer_cast<kit::InvokableTool>(b.AddToolWithConfig("grep_code", ToolOptMaxResultCount(-5)).Build()[0]);
  auto r = Call(*grep, ws_.Ctx(), {{"regex", "hit"}});
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_TRUE(r.Output->Content.starts_with("Found 25 matches.\n")) << r.Output->Content;
}

TEST_F(ToolFactoryTest, WithoutWorkspaceNothingIsBuilt) {
  auto b = InitFromStandardContext(ws_.Ctx(), "s", "r", nullptr);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().String(), "workspace info not found in context");
}

TEST_F(ToolFactoryTest, StandardContextFacts) {
  FactoryEnv shell("SHELL", "/bin/zsh");
  {
    ToolBuilder b = Standard(TurnCtx());
    const auto& c = b.Context();
    EXPECT_EQ(c.ProjectPath, ws_.Root());
    EXPECT_EQ(c.WorktreePath, ws_.Root());
    EXPECT_TRUE(c.FileIndexer);
    EXPECT_EQ(c.SessionId, "session-1");
    EXPECT_EQ(c.RequestId, "request-1");
    EXPECT_EQ(c.ShellType, "");  // no ask: SHELL is not read
    EXPECT_EQ(c.SubSessionId, "");
    EXPECT_EQ(c.AgentRole, "");
    EXPECT_EQ(c.ExplanationDesc, "One sentence explain why this tool is being used, and how it contributes to the goal.");
    EXPECT_EQ(c.OsInfo, "linux");
    EXPECT_TRUE(c.WikiPathResolver);
    EXPECT_FALSE(c.Embedder);
    EXPECT_FALSE(c.GraphSearcher);
    EXPECT_FALSE(c.CommitSearcher);
  }
  definition::AskParams ask;
  ask.sessionId = "parent-session";
  ask.requestId = "parent-request";
  ask.extra = {{"key_sub_agent_role", "reviewer"}, {"key_sub_agent_type", 3}};
  ToolBuilder b = Standard(TurnCtx(), &ask);
  EXPECT_EQ(b.Context().ShellType, "/bin/zsh");
  EXPECT_EQ(b.Context().SubSessionId, "parent-session");
  EXPECT_EQ(b.Context().SubRequestId, "parent-request");
  EXPECT_EQ(b.Context().AgentRole, "reviewer");
  EXPECT_EQ(b.Context().AgentType, "");  // not a text
  ask.shellType = "fish";
  EXPECT_EQ(Standard(TurnCtx(), &ask).Context().ShellType, "fish");
}

TEST_F(ToolFactoryTest, SandboxSwitchFollowsTheFlags) {
  EXPECT_TRUE(isSandboxEnable("linux"));
  EXPECT_FALSE(isSandboxEnable("Windows"));
  flags_.env["client.agent.terminal.sandbox.enable"] = "false";
  flags_.env["client.agent.terminal.sandbox.windows.enable"] = "true";
  EXPECT_FALSE(isSandboxEnable("linux"));
  EXPECT_TRUE(isSandboxEnable("windows"));
  EXPECT_FALSE(Standard(TurnCtx()).Context().SandboxEnabled);
}

// list_dir, search_file and grep_code work in the worktree; read_file in the project.
TEST_F(ToolFactoryTest, WorktreePathResolvesRelativePaths) {
  Workspace worktree;
  ws_.Write("only_project.txt", "marker in project\n");
  worktree.Write("only_worktree.txt", "marker in worktree\n");
  struct Case {
    const char* name;
    std::optional<std::string> worktree;
    std::string seen;    // the file the worktree tools must show
    std::string unseen;  // and must not
  };
  const std::vector<Case> cases = {
      {"worktree", worktree.Root(), "only_worktree.txt", "only_project.txt"},
      {"empty text", std::string(), "only_project.txt", "only_worktree.txt"},
  };
  for (const auto& c : cases) {
    ToolBuilder b = Standard(TurnCtx(c.worktree));
    auto listDir = Only(b, "list_dir");
    auto searchFile = Only(b, "search_file");
    auto grep = Only(b, "grep_code");
    auto readFile = Only(b, "read_file");
    const base::Context ctx = ws_.Ctx();
    for (auto [tool, args] : {std::pair{listDir, Json{{"path", "."}}}, std::pair{searchFile, Json{{"path", "."}, {"query", "*.txt"}}},
                              std::pair{grep, Json{{"regex", "marker"}, {"path", "."}}}}) {
      auto r = Call(*tool, ctx, args);
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.Err->String();
      EXPECT_NE(r.Output->Content.find(c.seen), std::string::npos) << c.name << ": " << r.Output->Content;
      EXPECT_EQ(r.Output->Content.find(c.unseen), std::string::npos) << c.name << ": " << r.Output->Content;
    }
    auto r = Call(*readFile, ctx, {{"file_path", "only_project.txt"}});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.Err->String();
    EXPECT_NE(r.Output->Content.find("marker in project"), std::string::npos) << c.name << ": " << r.Output->Content;
  }
}

TEST_F(ToolFactoryTest, ReadFileVariantFollowsTheEnvironmentFlag) {
  // The engine's flag centre, which reads the environment override.
  core::experiment::InstallUtilFlagSource();
  struct Case {
    std::optional<std::string> value;
    bool second;
  };
  for (const auto& c : {Case{"v2", true}, Case{"v3", false}, Case{"v1", false}, Case{std::nullopt, false}}) {
    FactoryEnv env("TAVISH_CLIENT_CODEBASE_GREP_CODE_V3_ENABLED", c.value);
    ToolBuilder b = Standard(TurnCtx());
    auto tools = b.AddTool("read_file").Build();
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(DescriptionOf(tools[0]).starts_with("Reads a file from the local filesystem."), c.second)
        << c.value.value_or("unset");
  }
  ::kemor::util::SetFlagSource(&flags_);
}

TEST_F(ToolFactoryTest, RemoteAgentModeBuildsTheLanguageServerProblems) {
  auto problemsDescription = [&] {
    ToolBuilder b = Standard(TurnCtx());
    auto tools = b.AddTool("get_problems").Build();
    EXPECT_EQ(tools.size(), 1u);
    return tools.empty() ? "" : DescriptionOf(tools[0]);
  };
  const std::string editor = problemsDescription();
  config::SetRemoteAgentMode(true);
  const std::string languageServer = problemsDescription();
  // The sandbox terminal takes the editor terminal's names and descriptions.
  ToolBuilder b = Standard(TurnCtx());
  auto sandbox = b.AddTool("run_in_terminal").AddTool("get_terminal_output").Build();
  config::SetRemoteAgentMode(false);
  ToolBuilder e = Standard(TurnCtx());
  auto editorTools = e.AddTool("run_in_terminal").AddTool("get_terminal_output").Build();
  ASSERT_EQ(NamesOf(sandbox), (std::vector<std::string>{"run_in_terminal", "get_terminal_output"}));
  EXPECT_EQ(DescriptionOf(sandbox[0]).substr(0, 200), DescriptionOf(editorTools[0]).substr(0, 200));
  EXPECT_EQ(DescriptionOf(sandbox[1]), DescriptionOf(editorTools[1]));
  EXPECT_EQ(editor.find("validate the change"), std::string::npos);
  EXPECT_NE(languageServer.find("validate the change"), std::string::npos) << languageServer;
}

TEST_F(ToolFactoryTest, DependencyBitsAndSharedServices) {
  auto f = NewToolFactory();
  RegisterBuiltinTools(*f);
  EXPECT_EQ(f->GetToolDependencies("search_codebase"), 7);
  EXPECT_EQ(f->GetToolDependencies("search_symbol"), 3);
  EXPECT_EQ(f->GetToolDependencies("search_memory"), 1);
  for (const char* type : {"lsp", "list_dir", "search_file", "grep_code", "read_file", "search_replace", "edit_file",
                           "create_file", "delete_file", "run_in_terminal", "get_terminal_output", "get_problems",
                           "create_memory", "fetch_content", "search_web", "send_message", "fetch_rule", "add_tasks",
                           "update_tasks", "todo_write", "ask_user", "TaskCreate", "TaskUpdate", "TaskGet", "TaskList",
                           "skill", "nope"}) {
    EXPECT_EQ(f->GetToolDependencies(type), 0) << type;
  }

  ToolBuilder b = Standard(TurnCtx());
  b.AddTool("search_symbol");
  const auto embedder = b.Context().Embedder;
  const auto graph = b.Context().GraphSearcher;
  ASSERT_TRUE(embedder);
  ASSERT_TRUE(graph);
  EXPECT_FALSE(b.Context().CommitSearcher);
  b.AddTool("search_codebase");
  EXPECT_EQ(b.Context().Embedder, embedder);
  EXPECT_EQ(b.Context().GraphSearcher, graph);
  EXPECT_TRUE(b.Context().CommitSearcher);
  EXPECT_TRUE(b.Build().empty());  // neither tool is built yet

  // Without a file index the searchers stay absent; the embedder is still made.
  definition::WorkspaceInfo info;
  info.WorkspaceFolders.push_back({"file://" + ws_.Root(), "ws"});
  ToolBuilder bare = Standard(base::WithValue(base::Background(), definition::kContextKeyWorkspace, info));
  bare.AddTool("search_codebase");
  EXPECT_TRUE(bare.Context().Embedder);
  EXPECT_FALSE(bare.Context().GraphSearcher);
  EXPECT_FALSE(bare.Context().CommitSearcher);
}

TEST_F(ToolFactoryTest, RegistryLookUpsAndReplacement) {
  DefaultToolFactory f;
  ToolFactoryContext ctx;
  auto missing = f.CreateTool("nope", ctx, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().String(), "unknown tool type: nope");

  std::vector<ToolConfig> seen;
  f.RegisterToolWithDependencies("probe", [&](const ToolFactoryContext&, const ToolConfig& c) -> base::Result<std::shared_ptr<kit::InvokableTool>> {
    seen.push_back(c);
    return base::Fail(base::Error("first"));
  }, 4);
  f.RegisterToolWithDependencies("probe", [&](const ToolFactoryContext&, const ToolConfig& c) -> base::Result<std::shared_ptr<kit::InvokableTool>> {
    seen.push_back(c);
    return base::Fail(base::Error("second"));
  }, 2);
  EXPECT_EQ(f.GetToolDependencies("probe"), 2);
  auto r = f.CreateTool("probe", ctx, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().String(), "second");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].MaxResultCount, 0);

  // A registration without a creator gives no tool and no error.
  f.RegisterTool("empty", nullptr);
  auto empty = f.CreateTool("empty", ctx, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(*empty);

  // Another factory kind gets no built-in tools.
  class OtherFactory : public ToolFactory {
   public:
    base::Result<std::shared_ptr<kit::InvokableTool>> CreateTool(const ToolType&, const ToolFactoryContext&,
                                                                 const ToolConfig*) const override {
      return base::Fail(base::Error("none"));
    }
    void RegisterTool(const ToolType&, ToolCreator) override { ++registered; }
    int registered = 0;
  } other;
  RegisterBuiltinTools(other);
  EXPECT_EQ(other.registered, 0);
}

// The builder's base settings are not changed by one tool's options, and failures add nothing.
TEST_F(ToolFactoryTest, OptionsApplyToOneToolOnly) {
  auto f = std::make_shared<DefaultToolFactory>();
  std::vector<ToolConfig> seen;
  f->RegisterTool("probe", [&](const ToolFactoryContext&, const ToolConfig& c) -> base::Result<std::shared_ptr<kit::InvokableTool>> {
    seen.push_back(c);
    return std::shared_ptr<kit::InvokableTool>();
  });
  ToolBuilder b(f);
  b.AddToolWithConfig("probe", ToolOptMaxResultCount(3), ToolOptMaxLineCount(9), ToolOptEnableFusion(true), ToolOptMaxResultCount(4))
      .AddTool("probe");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].MaxResultCount, 4);
  EXPECT_EQ(seen[0].MaxLineCount, 9);
  EXPECT_TRUE(seen[0].EnableFusion);
  EXPECT_EQ(seen[1].MaxResultCount, 0);
  EXPECT_FALSE(seen[1].EnableFusion);
  EXPECT_TRUE(b.Build().empty());
}

TEST_F(ToolFactoryTest, AllRegisteredTypesBuildWithoutAWorkspaceFileIndex) {
  // Every built-in type goes through its creator; the ones built so far come out under their tool names.
  ToolBuilder b = Standard(TurnCtx());
  for (const char* type : {"search_codebase", "search_symbol", "lsp", "list_dir", "search_file", "grep_code", "read_file",
                           "search_replace", "edit_file", "create_file", "delete_file", "run_in_terminal",
                           "get_terminal_output", "get_problems", "create_memory", "search_memory", "fetch_content",
                           "search_web", "send_message", "fetch_rule", "add_tasks", "update_tasks", "todo_write",
                           "ask_user", "TaskCreate", "TaskUpdate", "TaskGet", "TaskList", "skill"}) {
    b.AddTool(type);
  }
  EXPECT_EQ(NamesOf(b.Build()),
            (std::vector<std::string>{"list_dir", "search_file", "grep_code", "read_file", "search_replace", "edit_file",
                                      "create_file", "delete_file", "run_in_terminal", "get_terminal_output",
                                      "get_problems", "update_memory", "search_memory", "fetch_rules", "add_tasks",
                                      "update_tasks", "todo_write", "ask_user", "TaskCreate", "TaskUpdate", "TaskGet", "TaskList"}));
}

}  // namespace
}  // namespace kemor::chat::agents::tool::factory
