#pragma once
// Agent tools built by name. A factory maps a tool type to its creator and to the shared services the
// tool needs; a builder collects the facts of the running agent once (ToolFactoryContext), makes the
// shared services on demand, and turns a list of tool types into the agent's tool list:
//
//   auto b = InitFromStandardContext(ctx, sessionId, requestId, ask);
//   if (b) tools = b->AddToolWithConfig("grep_code", ToolOptMaxResultCount(25)).AddTool("read_file").Build();
//
// A type that is not registered, or whose creator fails or gives no tool, adds nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/context.h"
#include "base/result.h"
#include "chat/agents/tool/codebase/wiki_path.h"

namespace kemor::components {
class TavishEmbedder;
}
namespace kemor::codebase::graph {
class BaseGraphSearcher;
}
namespace kemor::codebase::commit {
class BaseCommitSearcher;
}
namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}
namespace kemor::definition {
struct AskParams;
}

namespace kemor::chat::agents::tool::factory {

namespace kit = ::kemor::agent_graph::tool;

// The registration name a caller asks for; not always the name the built tool shows the model.
using ToolType = std::string;

// Bits of the shared services a tool needs before its creator runs.
using ToolDependency = int;
inline constexpr ToolDependency DependencyEmbedder = 1;
inline constexpr ToolDependency DependencyGraphSearcher = 2;
inline constexpr ToolDependency DependencyCommitSearcher = 4;

// The facts of the running agent, shared by every tool one builder creates. The builder fills Embedder,
// GraphSearcher and CommitSearcher on demand.
struct ToolFactoryContext {
  base::Context Ctx;
  std::string SessionId;
  std::string SubSessionId;  // the ask that started a sub-agent
  std::string SubRequestId;
  std::string RequestId;
  std::string ProjectPath;
  std::string WorktreePath;  // ProjectPath when the agent has no worktree
  std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> FileIndexer;
  std::string ExplanationDesc;
  std::shared_ptr<components::TavishEmbedder> Embedder;
  std::shared_ptr<::kemor::codebase::graph::BaseGraphSearcher> GraphSearcher;
  std::shared_ptr<::kemor::codebase::commit::BaseCommitSearcher> CommitSearcher;
  std::string OsInfo;  // lower case
  std::string ShellType;
  bool SandboxEnabled = false;
  codebase::WikiPathResolverFunc WikiPathResolver;
  std::string SenderId;
  std::string AgentRole;
  std::string AgentType;
};

// Per-tool settings; zero means the creator's default.
struct ToolConfig {
  int MaxResultCount = 0;  // search_file, grep_code (25)
  int MaxLineCount = 0;    // read_file (1000)
  int MaxTokenCount = 0;   // lsp
  int64_t Timeout = 0;     // seconds: run_in_terminal (1800), get_problems (300)
  bool EnableFusion = false;
  std::vector<std::string> IgnoreList;         // list_dir
  std::vector<std::string> FilePathWhitelist;  // create_file
  bool UseTavishRerank = false;                // selects nothing: both choices build the same provider
  std::string BaseEditTool;                    // search_replace
};

using ToolConfigOption = std::function<void(ToolConfig&)>;
ToolConfigOption ToolOptMaxResultCount(int count);
ToolConfigOption ToolOptMaxLineCount(int count);
ToolConfigOption ToolOptEnableFusion(bool enable);

using ToolCreator =
    std::function<base::Result<std::shared_ptr<kit::InvokableTool>>(const ToolFactoryContext& ctx, const ToolConfig& config)>;

struct ToolRegistration {
  ToolCreator Creator;
  ToolDependency Dependencies = 0;
};

class ToolFactory {
 public:
  virtual ~ToolFactory() = default;
  // The registered creator's tool and error; config null means an all-zero one. Fails with
  // "unknown tool type: <type>" for a type not registered.
  virtual base::Result<std::shared_ptr<kit::InvokableTool>> CreateTool(const ToolType& type, const ToolFactoryContext& ctx,
                                                                       const ToolConfig* config) const = 0;
  virtual void RegisterTool(const ToolType& type, ToolCreator creator) = 0;
};

// The registry; safe for concurrent use. Creators run outside its lock.
class DefaultToolFactory : public ToolFactory {
 public:
  base::Result<std::shared_ptr<kit::InvokableTool>> CreateTool(const ToolType& type, const ToolFactoryContext& ctx,
                                                               const ToolConfig* config) const override;
  void RegisterTool(const ToolType& type, ToolCreator creator) override;
  // A later registration of a type replaces the earlier one.
  void RegisterToolWithDependencies(const ToolType& type, ToolCreator creator, ToolDependency dependencies);
  // 0 for a type not registered.
  ToolDependency GetToolDependencies(const ToolType& type) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<ToolType, ToolRegistration> registrations_;
};

std::shared_ptr<DefaultToolFactory> NewToolFactory();

// Registers the 29 built-in types into factory when it is a DefaultToolFactory; leaves any other as it is.
void RegisterBuiltinTools(ToolFactory& factory);

// One tool set's construction, used by one task at a time. The tools keep what they were given of the
// context, so the services made for one tool serve every later tool of the set.
class ToolBuilder {
 public:
  explicit ToolBuilder(std::shared_ptr<ToolFactory> factory);

  ToolBuilder& WithContext(base::Context ctx);
  ToolBuilder& WithSessionAndRequest(std::string sessionId, std::string requestId);
  // Nothing when ask is null; else its ids, and the sub-agent role and type of its extra values.
  ToolBuilder& WithSubSessionAndRequest(const definition::AskParams* ask);
  ToolBuilder& WithWorkspace(std::string projectPath, std::string worktreePath);
  ToolBuilder& WithFileIndexer(std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> fileIndexer);
  ToolBuilder& WithExplanationDesc(std::string desc);
  ToolBuilder& WithOsAndShell(std::string osInfo, std::string shellType);
  ToolBuilder& WithSandboxEnabled(bool enabled);
  ToolBuilder& WithDefaultWikiPathResolver(const std::string& callerName);

  ToolBuilder& AddTool(const ToolType& type);
  // Makes the type's shared services, then creates the tool with the base config and the options, and
  // appends it when one was made.
  ToolBuilder& AddToolWithConfig(const ToolType& type, const std::vector<ToolConfigOption>& options);
  template <class... O>
    requires(std::is_convertible_v<O, ToolConfigOption> && ...)
  ToolBuilder& AddToolWithConfig(const ToolType& type, O&&... options) {
    return AddToolWithConfig(type, std::vector<ToolConfigOption>{ToolConfigOption(std::forward<O>(options))...});
  }

  // The tools added so far, in order.
  std::vector<std::shared_ptr<kit::BaseTool>> Build() const { return tools_; }

  const ToolFactoryContext& Context() const { return context_; }

 private:
  void ensureGraphSearcher();
  void ensureCommitSearcher();

  std::shared_ptr<ToolFactory> factory_;
  ToolFactoryContext context_;
  ToolConfig config_;
  std::vector<std::shared_ptr<kit::BaseTool>> tools_;
};

// A builder over a new factory with the built-in tools, an empty context and no tools.
ToolBuilder NewToolBuilder();

// The standard context of a chat turn: the workspace ("context_key_workspace"), file index
// ("fileIndexer") and worktree ("context_key_worktree_path") of ctx, the ask (may be null), the
// operating system, shell and sandbox switch. Fails with "workspace info not found in context".
base::Result<ToolBuilder> InitFromStandardContext(const base::Context& ctx, const std::string& sessionId,
                                                  const std::string& requestId, const definition::AskParams* ask);

// The terminal sandbox switch for an operating-system name: off in the plug-in build; on Windows the
// flag "agent.terminal.sandbox.windows.enable" (default false), elsewhere "agent.terminal.sandbox.enable"
// (default true).
bool isSandboxEnable(const std::string& osInfo);

}  // namespace kemor::chat::agents::tool::factory
