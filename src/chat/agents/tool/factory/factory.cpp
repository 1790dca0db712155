#include "chat/agents/tool/factory/factory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/chains/common/context_keys.h"
#include "codebase/commit/searcher.h"
#include "codebase/graph/searcher.h"
#include "components/embedder.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "global/global.h"
#include "util/flags.h"
#include "util/paths.h"

namespace kemor::chat::agents::tool::factory {

namespace rpc = ::kemor::core::transport::handler::rpc;

namespace {

std::string FactoryLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

inline constexpr const char* kStandardExplanationDesc =
    "One sentence explain why this tool is being used, and how it contributes to the goal.";

ToolConfigOption ToolOptMaxResultCount(int count) {
  return [count](ToolConfig& c) { c.MaxResultCount = count; };
}
ToolConfigOption ToolOptMaxLineCount(int count) {
  return [count](ToolConfig& c) { c.MaxLineCount = count; };
}
ToolConfigOption ToolOptEnableFusion(bool enable) {
  return [enable](ToolConfig& c) { c.EnableFusion = enable; };
}

// ---- registry ----

base::Result<std::shared_ptr<kit::InvokableTool>> DefaultToolFactory::CreateTool(const ToolType& type,
                                                                                 const ToolFactoryContext& ctx,
                                                                                 const ToolConfig* config) const {
  ToolCreator creator;
  {
    std::shared_lock l(mu_);
    auto it = registrations_.find(type);
    if (it == registrations_.end()) return base::Fail(base::Error(fmt::format("unknown tool type: {}", type)));
    creator = it->second.Creator;
  }
  if (!creator) return std::shared_ptr<kit::InvokableTool>();
  if (config == nullptr) return creator(ctx, ToolConfig{});
  return creator(ctx, *config);
}

void DefaultToolFactory::RegisterTool(const ToolType& type, ToolCreator creator) {
  RegisterToolWithDependencies(type, std::move(creator), 0);
}

void DefaultToolFactory::RegisterToolWithDependencies(const ToolType& type, ToolCreator creator,
                                                      ToolDependency dependencies) {
  std::unique_lock l(mu_);
  registrations_.insert_or_assign(type, ToolRegistration{std::move(creator), dependencies});
}

ToolDependency DefaultToolFactory::GetToolDependencies(const ToolType& type) const {
  std::shared_lock l(mu_);
  auto it = registrations_.find(type);
  return it == registrations_.end() ? 0 : it->second.Dependencies;
}

std::shared_ptr<DefaultToolFactory> NewToolFactory() { return std::make_shared<DefaultToolFactory>(); }

// ---- builder ----

ToolBuilder::ToolBuilder(std::shared_ptr<ToolFactory> factory) : factory_(std::move(factory)) {}

ToolBuilder& ToolBuilder::WithContext(base::Context ctx) {
  context_.Ctx = std::move(ctx);
  return *this;
}

ToolBuilder& ToolBuilder::WithSessionAndRequest(std::string sessionId, std::string requestId) {
  context_.SessionId = std::move(sessionId);
  context_.RequestId = std::move(requestId);
  return *this;
}

ToolBuilder& ToolBuilder::WithSubSessionAndRequest(const definition::AskParams* ask) {
  if (ask == nullptr) return *this;
  context_.SubSessionId = ask->sessionId;
  context_.SubRequestId = ask->requestId;
  auto text = [&](const char* key, std::string& out) {
    auto it = ask->extra.find(key);
    if (it != ask->extra.end() && it->second.is_string()) out = it->second.get<std::string>();
  };
  text("key_sub_agent_role", context_.AgentRole);
  text("key_sub_agent_type", context_.AgentType);
  return *this;
}

ToolBuilder& ToolBuilder::WithWorkspace(std::string projectPath, std::string worktreePath) {
  context_.ProjectPath = std::move(projectPath);
  context_.WorktreePath = std::move(worktreePath);
  return *this;
}

ToolBuilder& ToolBuilder::WithFileIndexer(std::shared_ptr<rpc::standin::ProjectFileIndex> fileIndexer) {
  context_.FileIndexer = std::move(fileIndexer);
  return *this;
}

ToolBuilder& ToolBuilder::WithExplanationDesc(std::string desc) {
  context_.ExplanationDesc = std::move(desc);
  return *this;
}

ToolBuilder& ToolBuilder::WithOsAndShell(std::string osInfo, std::string shellType) {
  context_.OsInfo = std::move(osInfo);
  context_.ShellType = std::move(shellType);
  return *this;
}

ToolBuilder& ToolBuilder::WithSandboxEnabled(bool enabled) {
  context_.SandboxEnabled = enabled;
  return *this;
}

ToolBuilder& ToolBuilder::WithDefaultWikiPathResolver(const std::string& callerName) {
  context_.WikiPathResolver = codebase::NewWikiPathResolver(context_.ProjectPath, callerName);
  return *this;
}

ToolBuilder& ToolBuilder::AddTool(const ToolType& type) { return AddToolWithConfig(type, std::vector<ToolConfigOption>{}); }

ToolBuilder& ToolBuilder::AddToolWithConfig(const ToolType& type, const std::vector<ToolConfigOption>& options) {
  if (auto* f = dynamic_cast<DefaultToolFactory*>(factory_.get())) {
    const ToolDependency deps = f->GetToolDependencies(type);
    if ((deps & DependencyEmbedder) != 0 && !context_.Embedder) context_.Embedder = components::NewTavishEmbedder();
    if ((deps & DependencyGraphSearcher) != 0) ensureGraphSearcher();
    if ((deps & DependencyCommitSearcher) != 0) ensureCommitSearcher();
  }
  ToolConfig config = config_;
  for (const auto& opt : options) {
    if (opt) opt(config);
  }
  auto tool = factory_->CreateTool(type, context_, &config);
  if (tool && *tool) tools_.push_back(std::move(*tool));
  return *this;
}

// The file index keeps no graph or git indexer yet, so the searchers are made over none and answer
// without the local stores.
void ToolBuilder::ensureGraphSearcher() {
  if (context_.GraphSearcher || !context_.FileIndexer) return;
  context_.GraphSearcher = ::kemor::codebase::graph::NewBaseGraphSearcher(nullptr);
}

void ToolBuilder::ensureCommitSearcher() {
  if (context_.CommitSearcher || !context_.FileIndexer) return;
  context_.CommitSearcher = ::kemor::codebase::commit::NewBaseCommitSearcher(nullptr);
}

ToolBuilder NewToolBuilder() {
  auto f = NewToolFactory();
  RegisterBuiltinTools(*f);
  return ToolBuilder(f);
}

// ---- standard context ----

bool isSandboxEnable(const std::string& osInfo) {
  if (global::IsBuildForPlugin()) return false;
  if (FactoryLower(osInfo).find("windows") != std::string::npos) {
    return ::kemor::util::Flags().GetBoolConfigWithEnv("agent.terminal.sandbox.windows.enable", "client", false);
  }
  return ::kemor::util::Flags().GetBoolConfigWithEnv("agent.terminal.sandbox.enable", "client", true);
}

base::Result<ToolBuilder> InitFromStandardContext(const base::Context& ctx, const std::string& sessionId,
                                                  const std::string& requestId, const definition::AskParams* ask) {
  const auto* workspace = ctx.Value(definition::kContextKeyWorkspace);
  if (workspace == nullptr) return base::Fail(base::Error("workspace info not found in context"));
  const std::string projectPath = workspace->GetWorkspaceFolder().first;

  std::shared_ptr<rpc::standin::ProjectFileIndex> fileIndexer;
  if (const auto* fi = ctx.Value(rpc::kFileIndexerKey)) fileIndexer = *fi;
  const auto* worktree = ctx.Value(chains::common::ContextKeyWorktreePath);
  const std::string worktreePath = worktree != nullptr ? *worktree : projectPath;

  const std::string osInfo = FactoryLower(::kemor::util::CurrentOSType());
  std::string shellType;
  if (ask != nullptr) {
    shellType = ask->shellType;
    if (shellType.empty()) {
      if (const char* shell = std::getenv("SHELL")) shellType = shell;
    }
  }

  ToolBuilder b = NewToolBuilder();
  b.WithContext(ctx)
      .WithSessionAndRequest(sessionId, requestId)
      .WithSubSessionAndRequest(ask)
      .WithWorkspace(projectPath, worktreePath)
      .WithFileIndexer(std::move(fileIndexer))
      .WithExplanationDesc(kStandardExplanationDesc)
      .WithOsAndShell(osInfo, shellType)
      .WithSandboxEnabled(isSandboxEnable(osInfo))
      .WithDefaultWikiPathResolver("tool_factory");
  return b;
}

}  // namespace kemor::chat::agents::tool::factory
