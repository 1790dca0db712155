#include "chat/agents/subagent/task/registry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

#include "chat/agents/searcher/search_agent_v4_util.h"
#include "chat/agents/subagent/task/prompts.h"
#include "chat/agents/subagent/task/toolsets.h"
#include "chat/agents/support/index_sync.h"
#include "agent/mcp/client_hub.h"
#include "common/logging/logging.h"
#include "config/user_config.h"
#include "core/experiment/experimental_center.h"
#include "definition/chat_ask_records.h"
#include "global/global.h"
#include "util/searchagent/search_agent.h"

namespace kemor::chat::agents::subagent::task {

namespace registry_detail {

namespace lg = ::kemor::common::logging;
namespace exp = ::kemor::core::experiment;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool ExpertsMode(const definition::AskParams* ask) { return ask && ask->mode == "experts"; }

bool Flag(std::string_view key, bool def) { return exp::ConfigService().GetBoolConfigWithEnv(key, exp::ScopeClient, def); }

constexpr const char* kCodingDescription =
    "Versatile coding agent capable of implementing features, fixing bugs, refactoring code, and performing file "
    "operations. Use it for code changes across one or more files, for new files or for modifications from a "
    "well-defined task. Give it a clear description of the task and the expected behaviour.";

constexpr const char* kBrowserDescription =
    "Start a browser subagent to perform actions in the browser with the given task description. It has tools to "
    "work with web page content (clicking, typing, navigating, scrolling) and with the browser window (resizing, "
    "taking screenshots).";
constexpr const char* kBrowserInstructions = R"(## Task Description Guidelines
- Give a clear, actionable task. The browser subagent is like you, but limited to controlling the browser.
- State explicitly when the subagent should stop.

## Image Communication
- Pass images to the subagent as file paths in the task description.
- Screenshots come back as file paths; read them with `read_file`.

## Best Practices
- Give explicit success and failure conditions.
- Say what the subagent must return.
- For visual checks, ask for a screenshot path.)";

constexpr const char* kCodeReviewDescription =
    "Start a code review subagent to perform professional code review on code changes. It specialises in "
    "high-signal issues such as logic bugs and security vulnerabilities. Use it proactively after code "
    "modifications.";
constexpr const char* kCodeReviewInstructions = R"(## Task Description Guidelines
- Use it only within a Git repository.
- Use it on explicit request, after a significant change, or before committing core logic or public interfaces.
- Do not use it for style questions or general questions.

## Best Practices
- Name the review target; by default the uncommitted changes are reviewed.
- Name the output format you want; otherwise the default format is used.)";

constexpr const char* kVerifyDescription =
    "Code verification agent that reviews recent changes, runs lint/type checks, and executes fast targeted tests to "
    "catch obvious issues quickly. It validates changed files or a diff with lightweight, focused checks, fails fast "
    "on the first real error and returns a structured verification report.";
constexpr const char* kVerifyInstructions = R"(## When to Use
- Quick checks after edits, focused on a diff or a set of files.
- Not for servers or heavy integration tests.

## Required Inputs
- The intent of the change and the checks you want.
- The scope: paths or a diff summary.
- Preferred commands, such as a linter, a type checker or a test runner.)";

constexpr const char* kResearchDescription =
    "Expert research analyst for comprehensive investigation, environment inspection, dependency analysis, and report "
    "generation. Use it when you need synthesised conclusions and reports that go beyond the codebase, not raw code "
    "snippets.";
constexpr const char* kResearchInstructions = R"(## When to Use
- Several related searches, or information scattered across many places.
- Combined search strategies and exploratory searching.
- Environment and dependency investigation.
- Industry research and written reports.

## When NOT to Use
- Code changes: use Coding.
- Tests or lint: use Verify.
- Reviews: use CodeReview.
- A known file: use `read_file`.
- A single symbol: use `search_symbol`.
- A search that one tool call answers.

## Output Format
A structured report with sections, evidence and recommendations, kept concise.)";

constexpr const char* kSearchDescription =
    "Use this agent when you need to investigate, search, or analyze the codebase without making any modifications. "
    "It does read-only investigation of code structure, finds the relevant files and dependencies and reports its "
    "findings before changes are made.";
constexpr const char* kSearchInstructions = R"(Available search capabilities:
- search_codebase: semantic search over the codebase
- search_symbol: find symbols by name
- search_lsp: language-server queries (definitions, references)
- list_dir: list a folder
- search_file: find files by name or pattern
- grep_code: exact text and regular-expression search
- read_file: read files or line ranges
- search_memory: recall stored project knowledge

WHEN TO USE THIS TOOL:
- Understanding how a feature works across several files.
- Finding the code relevant to a change before making it.
- Tracing dependencies and call flows.

WHEN NOT TO USE THIS TOOL:
- You already know the file: use read_file.
- A single symbol or a single exact string: use search_symbol or grep_code.

USAGE NOTES:
- The agent works autonomously and answers in one message.
- At the start of a conversation, put the user's question in the prompt; say what is sought, what to extract and give keywords.
- The agent decomposes the task and searches in parallel.
- One comprehensive task is better than several small ones.

EXAMPLES:
- "Find how user authentication is implemented: the login handler, token creation and validation."
- "Locate where configuration files are loaded and how defaults are applied."
- "Trace the request flow from the HTTP router to the database layer for order creation."
- "Find all places that write to the cache and how entries expire.")";

SubAgentSpec Builtin(std::string type, std::string name, std::string description, std::string instructions,
                     ToolsInitializer tools, SystemPromptBuilder system, UserPromptBuilder user, EnableChecker enabled) {
  SubAgentSpec s;
  s.Type = std::move(type);
  s.Name = std::move(name);
  s.Description = std::move(description);
  s.Instructions = std::move(instructions);
  s.TaskId = "common";
  s.InitTools = std::move(tools);
  s.BuildSystemPrompt = std::move(system);
  s.BuildUserPrompt = std::move(user);
  s.IsEnabled = std::move(enabled);
  return s;
}

bool HasExtraSlashCommand(const definition::AskParams* ask, const char* name) {
  return ask && support::HasSlashCommandInExtra(ask->extra, name);
}

}  // namespace registry_detail

namespace rd = registry_detail;

bool SubAgentSpec::Enabled(const base::Context& ctx, const definition::AskParams* ask) const {
  return !IsEnabled || IsEnabled(ctx, ask);
}

void SubAgentRegistry::registerLocked(const SubAgentSpec& kind) {
  std::string key = rd::Lower(kind.Type);
  if (specs_.find(key) == specs_.end()) order_.push_back(key);
  specs_[key] = kind;
}

void SubAgentRegistry::Register(const SubAgentSpec& kind) {
  std::unique_lock lock(mu_);
  registerLocked(kind);
}

bool SubAgentRegistry::Get(const std::string& type, SubAgentSpec& out) const {
  std::shared_lock lock(mu_);
  auto it = specs_.find(rd::Lower(type));
  if (it == specs_.end()) return false;
  out = it->second;
  return true;
}

std::vector<std::string> SubAgentRegistry::List() const {
  std::shared_lock lock(mu_);
  return order_;
}

std::vector<SubAgentSpec> SubAgentRegistry::Specs() const {
  std::shared_lock lock(mu_);
  std::vector<SubAgentSpec> out;
  for (const auto& k : order_) out.push_back(specs_.at(k));
  return out;
}

std::vector<SubAgentSpec> SubAgentRegistry::GetEnabledSpecs(const base::Context& ctx,
                                                            const definition::AskParams* ask) const {
  std::shared_lock lock(mu_);
  std::vector<SubAgentSpec> out;
  for (const auto& k : order_) {
    const auto& s = specs_.at(k);
    if (s.Enabled(ctx, ask)) out.push_back(s);
  }
  return out;
}

std::shared_ptr<SubAgentRegistry> SessionRegistryManager::GetOrCreateRegistry(const std::string& sessionId) {
  if (sessionId.empty()) {
    rd::lg::Warnf("[SubAgentRegistry] GetOrCreateRegistry called with empty sessionId, returning temporary registry");
    return std::make_shared<SubAgentRegistry>();
  }
  std::unique_lock lock(mu_);
  auto& r = registries_[sessionId];
  if (!r) r = std::make_shared<SubAgentRegistry>();
  return r;
}

void SessionRegistryManager::ClearRegistry(const std::string& sessionId) {
  std::unique_lock lock(mu_);
  registries_.erase(sessionId);
}

size_t SessionRegistryManager::Size() const {
  std::shared_lock lock(mu_);
  return registries_.size();
}

std::vector<SubAgentSpec> BuiltinSubAgentSpecs() {
  namespace se = ::kemor::chat::agents::searcher;
  std::vector<SubAgentSpec> out;
  SubAgentSpec coding = rd::Builtin("Coding", "CodingAgent", rd::kCodingDescription, "", InitCodingTools,
                                    BuildCodingSystemPrompt, BuildCommonSubAgentUserPrompt, CodingAgentEnabled);
  coding.Skills = {"builtin_for_agent_front-design"};
  out.push_back(std::move(coding));
  out.push_back(rd::Builtin("Browser", "BrowserAgent", rd::kBrowserDescription, rd::kBrowserInstructions,
                            InitBrowserUseTools, BuildBrowserUseSystemPrompt, BuildBrowserUseUserPrompt,
                            BrowserUseAgentEnabled));
  out.push_back(rd::Builtin("CodeReview", "CodeReviewAgent", rd::kCodeReviewDescription, rd::kCodeReviewInstructions,
                            InitCodeReviewTools, BuildCodeReviewSystemPrompt, BuildCommonSubAgentUserPrompt,
                            CodeReviewAgentEnabled));
  out.push_back(rd::Builtin("Verify", "VerifyAgent", rd::kVerifyDescription, rd::kVerifyInstructions, InitVerifyTools,
                            BuildVerifySystemPrompt, BuildVerifyUserPrompt, VerifyAgentEnabled));
  out.push_back(rd::Builtin("Research", "ResearchAgent", rd::kResearchDescription, rd::kResearchInstructions,
                            InitResearchTools, BuildResearchSystemPrompt, BuildCommonSubAgentUserPrompt,
                            ResearchAgentEnabled));
  SubAgentSpec search = rd::Builtin("Search", "SearchAgent", rd::kSearchDescription, rd::kSearchInstructions,
                                    se::InitV4Tools, BuildSearchAgentSystemPrompt, BuildSearchAgentUserPrompt,
                                    SearchAgentEnabled);
  search.TaskId = "search_agent";
  search.FinishNodeStatePostHandler = se::BuildFinalResultsV4;
  search.ContentFilterBuilder = se::BuildSearchAgentContentFilterV4;
  out.push_back(std::move(search));
  return out;
}

SubAgentRegistry& builtinRegistry() {
  static SubAgentRegistry* registry = [] {
    auto* r = new SubAgentRegistry();
    for (const auto& s : BuiltinSubAgentSpecs()) r->Register(s);
    return r;
  }();
  return *registry;
}

SessionRegistryManager& sessionRegistryManager() {
  static SessionRegistryManager* manager = new SessionRegistryManager();
  return *manager;
}

void InitSubAgentRegistries() {
  (void)builtinRegistry();
  (void)sessionRegistryManager();
}

std::shared_ptr<SubAgentRegistry> GetCombinedRegistry(const std::string& sessionId) {
  auto combined = std::make_shared<SubAgentRegistry>();
  for (const auto& s : builtinRegistry().Specs()) combined->Register(s);
  if (sessionId.empty()) return combined;
  for (const auto& s : sessionRegistryManager().GetOrCreateRegistry(sessionId)->Specs()) combined->Register(s);
  return combined;
}

void RegisterCustomAgent(const std::string& sessionId, const SubAgentSpec& kind) {
  sessionRegistryManager().GetOrCreateRegistry(sessionId)->Register(kind);
}

void CleanupSessionRegistry(const std::string& sessionId) {
  sessionRegistryManager().ClearRegistry(sessionId);
  rd::lg::Infof("[SubAgentRegistry] Cleared custom agents for session: {}", sessionId);
}

bool GetSubAgentSpec(const std::string& sessionId, const std::string& type, SubAgentSpec& out) {
  if (!sessionId.empty() && sessionRegistryManager().GetOrCreateRegistry(sessionId)->Get(type, out)) return true;
  return builtinRegistry().Get(type, out);
}

bool CodingAgentEnabled(const base::Context&, const definition::AskParams* ask) { return rd::ExpertsMode(ask); }

bool ResearchAgentEnabled(const base::Context&, const definition::AskParams* ask) { return rd::ExpertsMode(ask); }

bool VerifyAgentEnabled(const base::Context&, const definition::AskParams* ask) {
  return rd::ExpertsMode(ask) && rd::Flag("agent.subagent.verify", true);
}

bool CodeReviewAgentEnabled(const base::Context&, const definition::AskParams* ask) {
  if (::kemor::global::IsBuildForPlugin()) return false;
  if (!rd::Flag("agent.subagent.code.review", true)) return false;
  const bool experts = rd::ExpertsMode(ask);
  const bool autorun = rd::Flag("agent.subagent.code.review.autorun", false);
  const bool slash = rd::HasExtraSlashCommand(ask, "code-review");
  if (!experts && !autorun && !slash) return false;
  rd::lg::Infof("code review subagent is enabled with expert: {}, auto run: {}, slash command {}", experts, autorun,
                slash);
  return true;
}

bool BrowserUseAgentEnabled(const base::Context& ctx, const definition::AskParams* ask) {
  if (!rd::Flag("agent.subagent.browser", true)) {
    rd::lg::Infof("browser subagent is disabled by experiment config");
    return false;
  }
  auto store = ::kemor::config::UserConfig();
  const auto settings = store ? store->GetConfig() : ::kemor::config::NewDefaultConfig();
  const bool allowed = settings.BrowserRunMode != "disabled";
  if (!rd::ExpertsMode(ask) && !allowed && !rd::HasExtraSlashCommand(ask, "browser")) {
    rd::lg::Infof("browser subagent is disabled because of user config and no slash command in no-expert mode");
    return false;
  }
  auto hub = ::kemor::agent::mcp::GetMcpClientHub(ctx);
  if (!hub) {
    rd::lg::Infof("browser subagent is disabled with empty mcp client hub");
    return false;
  }
  const auto tools = hub->GetTools();
  auto it = tools.find("browser-use");
  const bool has = it != tools.end() && !it->second.empty();
  rd::lg::Infof("browser subagent state with client hub is: {}", has);
  return has;
}

bool SearchAgentEnabled(const base::Context&, const definition::AskParams* ask) {
  if (!ask || rd::ExpertsMode(ask)) return false;
  nlohmann::json extra = nlohmann::json::object();
  for (const auto& [k, v] : ask->extra) extra[k] = nlohmann::json(v);
  return ::kemor::util::searchagent::IsEnableSearchAgent(ask->mode, extra);
}

}  // namespace kemor::chat::agents::subagent::task
