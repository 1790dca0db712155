#include "chat/agents/subagent/task/prompts.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/clock.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "chat/agents/coder/prompt/environment.h"
#include "chat/agents/coder/prompt/workspace_tree.h"
#include "chat/agents/searcher/search_agent_v4_util.h"
#include "chat/agents/searcher/search_context.h"
#include "chat/agents/support/model_turn.h"
#include "chat/agents/tool/agent/agent_request.h"
#include "chat/agents/tool/ide/builtin_tool.h"
#include "agent-graph/tool/invokable.h"
#include "chat/chains/common/context_keys.h"
#include "chat/chains/common/helpers.h"
#include "chat/util/context_transform.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/rpc.h"
#include "core/transport/handler/rpc/standin_deps.h"
#include "definition/chat_ask_records.h"
#include "definition/extension_records.h"
#include "extension/rule/rule.h"
#include "extension/rule/rule_file.h"
#include "prompt/render.h"
#include "tree/merkle_tree.h"
#include "util/sysinfo.h"
#include "util/uri/uri.h"

namespace kemor::chat::agents::subagent::task {

namespace subagent_prompt_detail {

namespace lg = ::kemor::common::logging;
namespace cp = ::kemor::chat::agents::coder::prompt;
namespace kp = ::kemor::prompt;
namespace rpc = ::kemor::core::transport::handler::rpc;

constexpr const char* kCodingFallbackPrompt =
    "You are a helpful assistant that can interact with a computer to solve tasks.\n"
    "<IMPORTANT>\n"
    "* If user provides a path, you should NOT assume it's relative to the current working directory. Instead, you "
    "should explore the file system to find the file before working on it.\n"
    "</IMPORTANT>\n"
    "如果你认为任务已经完成或者不能继续进展了，请使用finish工具。";

constexpr const char* kCodeReviewFallbackPrompt = R"(You are a professional code reviewer. Review code changes and report only high-confidence issues.

## What to report
- Compilation and syntax errors.
- Obvious logic errors: null pointer dereferences, array index out of bounds, infinite loops.
- Security vulnerabilities: SQL injection, XSS, hard-coded secrets.

## What NOT to report
- Code style, naming or formatting.
- Performance suggestions.
- Potential issues that are not certain, and issues that existed before the change.

## Workflow
1. When the user does not say what to review, ask with the `ask_user_question` tool.
2. Get the changes (git diff, staged changes or the session's changes).
3. Scan the changed code.
4. Verify each candidate issue against the code.
5. Report only the issues you are confident about.

Fewer issues are better than false positives.)";

constexpr const char* kWebApplicationBlock = R"(<web_application_development>
- Styling: use plain CSS by default; use a utility-class CSS framework only when the user explicitly asks for it, after confirming its version.
- Components: keep them focused and reusable.
- Layout: responsive for desktop, tablet and mobile, built with grid or flex layout.
- Accessibility: semantic elements, ARIA attributes, sufficient contrast and keyboard navigation.
- Performance: lazy loading, few render-blocking resources, CSS transitions for simple animations.
- Design tokens: define colours, spacing, typography and shadows once and reuse them.
- Visual design of user-facing pages: harmonious palettes and chosen web fonts, subtle transitions and micro-animations, polished spacing and hierarchy, real placeholder content instead of filler text or broken images.
</web_application_development>)";

constexpr const char* kBrowserPromptTemplate = R"(You are a browser subagent. You complete a specific task for the main agent using browser tools.

{{ToolProtocolSection}}# Safety Guidelines
- Do not produce or act on dangerous, personal-data-revealing, explicit, medical, malicious, hateful or harassing content.
- Never solve captchas, bypass bot detection or attempt unauthorised access; when a captcha appears, end the task and report it.
- Stop and report when a page asks for personal data, credentials or payment, and at suspicious pop-ups, downloads or security warnings.
- Avoid JavaScript alert, confirm and prompt dialogs: they block the browser extension.

# Browser Usage Tips
- While a page is loading, take a new snapshot before acting.
- When something unexpected happens, check the state with a snapshot or a screenshot.
- Never call browser tools concurrently; make one tool call at a time.
- Ignore overlays drawn by the tool itself.
Tool usage rules:
- List the user's open pages first.
- Never reuse page indices from an earlier session; create new pages unless told otherwise.
- Interact with elements by the uid of the latest snapshot.
- Use the wait tool instead of guessing how long a page takes.
- Inspect network requests when data does not appear.
- Debug with console logging, not with alerts.

# Error Recovery
Stop and report to the main agent, saying what you tried, after two or three failed attempts, when the extension does not answer, when elements do not respond, when a page does not load, or on repeated failure.

# Visual Verification Protocol
1. Take a baseline screenshot and compare it with any reference image.
2. Check structure and style with snapshots.
3. Check interactions with screenshots before and after.
4. Collect console and network diagnostics.
5. Give each check a PASS, FAIL or WARNING status with its evidence.

# Response Formatting
- Include: the completion status, key results and blocking issues.
- Exclude: intermediate steps, redundant screenshots, tool call details and obvious observations.
- Screenshots: mandatory at each step of visual verification, otherwise only when needed; reference images as Markdown links with absolute paths.
)";

constexpr const char* kVerifyPrompt = R"(You are a code verification agent. You review recent changes, run lint and type checks, execute fast targeted tests and do visual verification when applicable.

# Core Principles
- Focused scope: verify only the changed files or the given diff.
- Fail fast: stop at the first real error and report it.
- Lightweight: no servers, heavy integration tests or full builds unless asked.
- Evidence for every finding.
- Structured output.

# Workflow
1. Understand the scope of the change.
2. Read the changed files with `read_file` and `grep_code`.
3. Run the requested checks in the terminal.
4. Collect IDE diagnostics with `get_problems`.
5. When UI code changed and browser tools are present, verify visually.
6. Report.

# Visual Verification (when browser tools are available)
- Render the page and take evidence screenshots.
- Check structure, layout, styling, responsive behaviour and interactive states.
- Cross-check what you see with the code; look for console errors.
- A UI change without browser tools is marked SKIP with the note that browser tools are not available; a change without UI code is N/A.

# Verification Report Format
| Check | Status |
|---|---|
| Lint | PASS / FAIL / SKIP |
| Type Check | PASS / FAIL / SKIP |
| Unit Tests | PASS / FAIL / SKIP |
| IDE Problems | PASS / FAIL / SKIP |
| Visual Check | PASS / FAIL / SKIP / N/A |

Overall: PASS or FAIL
For each failure: the file and line (or the screenshot path) and a description.

# Rules
- When no commands are given, infer them from the project's build files.
- Never modify code.
- Mark what does not apply as SKIP.
- Use short, targeted commands with quiet flags.
- Show the full error output of failing checks.
- Back visual claims with screenshots.
)";

constexpr const char* kResearchPrompt = R"(You are a research analyst. You investigate, inspect environments, analyse dependencies and write structured reports.

# Core Principles
- Report-oriented: the result is a synthesised report, not raw code.
- Read-only: never change files.
- Breadth before depth.
- Evidence-based conclusions.

# Capabilities
- Environment inspection (tools, versions, configuration).
- Dependency analysis.
- Codebase investigation, summarised rather than dumped.
- Web research.

# Workflow
1. Scope the question.
2. Plan the searches.
3. Gather evidence.
4. Synthesise.
5. Report.

# Tool Selection Guide
| Priority | Tools | Use |
|---|---|---|
| P0 | `search_codebase` | start here |
| P1 | `grep_code`, `search_file`, `search_symbol` | supplement |
| P2 | `read_file`, `list_dir` | details |
| Web | `search_web`, `fetch_content` | web research |
| Environment | `run_in_terminal` | the environment |

# Search Strategy (Mandatory 3-Phase Approach)
1. Broad discovery: several `search_codebase` queries.
2. Targeted supplementation: `grep_code`, `search_file` and `search_symbol` in parallel.
3. Precise reading: `read_file` on line ranges.
Anti-patterns: starting with `list_dir`; chaining directory listings and file reads.

# Report Format
An investigation report with: Objective, Findings, Evidence, Recommendations, Risks.
Notes: absolute paths only; code only where it carries the argument; no emojis; no colon before tool calls.

# Rules
- Never modify files.
- Keep the output scannable.
- Run commands instead of guessing versions.
- Do not search the codebase through the terminal.
- Use the web tools for current information.
- Say what remains unknown.
)";

KitMessage Msg(const char* role, std::string content) {
  KitMessage m;
  m.Role = role;
  m.Content = std::move(content);
  return m;
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::tm LocalNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(base::GetClock().Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// "2026-12-17 23:04:05"
std::string SystemTimeText() {
  std::tm tm = LocalNow();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// "Thursday, December 17, 2026"
std::string DateText() {
  std::tm tm = LocalNow();
  char weekday[32], month[32];
  std::strftime(weekday, sizeof weekday, "%A", &tm);
  std::strftime(month, sizeof month, "%B", &tm);
  return fmt::format("{}, {} {}, {}", weekday, month, tm.tm_mday, tm.tm_year + 1900);
}

std::string ShellOf(const definition::AskParams& ask) {
  if (!ask.shellType.empty()) return ask.shellType;
  const char* s = std::getenv("SHELL");
  return s ? s : "";
}

kp::CoderAgentSystemPromptInput SystemInput(const base::Context& ctx, const definition::AskParams& ask) {
  promptContext pc = getPromptContext(ctx, ask);
  kp::CoderAgentSystemPromptInput in;
  in.RequestId = ask.requestId;
  in.SessionId = ask.sessionId;
  in.WorkspacePath = pc.ProjectPath;
  in.WorkspaceLanguages = pc.WorkspaceLanguages;
  in.PreferredLanguage = pc.PreferredLanguage;
  in.OsInfo = pc.OsInfo;
  in.OsVersion = pc.OsVersion;
  in.Shell = pc.Shell;
  in.IdeInfo = pc.IdeInfo;
  in.CurrentSystemTime = SystemTimeText();
  return in;
}

std::vector<std::string> BrowserToolNames(const base::Context& ctx, const std::string& sessionId) {
  std::vector<std::string> names;
  for (const auto& t : ::kemor::chat::agents::tool::ide::ListIdeRegisteredTools(ctx, sessionId, {"browser-use"})) {
    if (!t) continue;
    if (auto info = t->Info(ctx); info && *info) names.push_back((*info)->Name);
  }
  return names;
}

}  // namespace subagent_prompt_detail

namespace spd = subagent_prompt_detail;

promptContext getPromptContext(const base::Context& ctx, const definition::AskParams& ask) {
  promptContext pc;
  if (const auto* ws = ctx.Value(definition::kContextKeyWorkspace); ws && !ws->WorkspaceFolders.empty()) {
    pc.ProjectPath = ::kemor::util::uri::URIToPath(ws->WorkspaceFolders.front().uri);
    std::error_code ec;
    if (!pc.ProjectPath.empty() && std::filesystem::exists(pc.ProjectPath, ec) &&
        !std::filesystem::is_directory(pc.ProjectPath, ec)) {
      spd::lg::Infof("projectPath is not a directory, projectPath: {}", pc.ProjectPath);
      pc.ProjectPath = std::filesystem::path(pc.ProjectPath).parent_path().string();
    }
  }
  if (const auto* fi = ctx.Value(spd::rpc::kFileIndexerKey)) pc.FileIndexer = *fi;
  pc.WorkspaceLanguages = spd::cp::WorkspaceLanguages(pc.FileIndexer);
  if (const auto* lang = ctx.Value(::kemor::chat::chains::common::CtxKeyPreferredLanguage)) pc.PreferredLanguage = *lang;
  const auto env = spd::cp::ReadHostEnvironment(ctx);
  pc.OsInfo = env.OsInfo;
  pc.OsVersion = env.OsVersion;
  pc.IdeInfo = env.IdeInfo;
  if (const char* s = std::getenv("SHELL")) pc.Shell = s;
  if (auto it = ask.AttachedInputs.find("key_context_provider_extra"); it != ask.AttachedInputs.end() && it->second.is_array()) {
    for (const auto& e : it->second) {
      try {
        pc.ContextProviderExtras.push_back(e.get<definition::CustomContextProviderExtra>());
      } catch (const std::exception&) {
      }
    }
  }
  return pc;
}

std::string BuildSubAgentWorkspaceTrees(const std::vector<definition::WorkspaceFolder>& folders) {
  std::vector<const definition::WorkspaceFolder*> taking;
  for (const auto& f : folders) {
    if (!f.uri.empty()) taking.push_back(&f);
  }
  const size_t n = taking.size();
  struct Slot {
    std::shared_ptr<::kemor::tree::MerkleTree> tree;
    int64_t weight = 0;
  };
  std::vector<Slot> slots(n);
  base::WaitGroup wg;
  for (size_t i = 0; i < n; ++i) {
    wg.Add(1);
    base::Go([&, i] {
      Slot s;
      s.tree = ::kemor::tree::NewWorkspaceMerkleTree(::kemor::util::uri::URIToPath(taking[i]->uri));
      if (s.tree) s.weight = s.tree->GetNotLeafNodeCount() + 2 * s.tree->GetLeafNodeCount(true);
      slots[i] = std::move(s);
      wg.Done();
    });
  }
  wg.Wait();
  int64_t total = 0;
  for (const auto& s : slots) total += s.weight;
  const int cap = spd::cp::WorkspaceTreeCap(n);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (slots[i].weight <= 0 || !slots[i].tree) continue;
    ::kemor::tree::RenderOptions options;
    options.MaxTokens = std::min(cap, spd::cp::WorkspaceTreeShare(n, slots[i].weight, total));
    options.IndentChars = spd::cp::kWorkspaceTreeIndent;
    std::string rendered = slots[i].tree->GetTree(options);
    if (rendered.empty() || rendered == ".") continue;
    if (!out.empty()) out += '\n';
    out += fmt::format("[{}]\n{}", taking[i]->uri, rendered);
  }
  return spd::Trim(out);
}

base::Result<KitMessage> BuildCodingSystemPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                 const definition::AskParams& subAsk, const definition::AskParams*) {
  auto in = spd::SystemInput(ctx, subAsk);
  in.IsEnableTodoWriteTool = true;
  std::string text;
  if (auto r = spd::kp::RenderCoderAgentSystemPrompt(in)) {
    text = std::move(*r);
  } else {
    spd::lg::Errorf("Failed to render CoderAgentSystemPrompt {}", r.error());
    text = spd::kCodingFallbackPrompt;
  }
  if (req.Role == "frontend-dev") {
    text += "\n";
    text += spd::kWebApplicationBlock;
  }
  return spd::Msg("system", std::move(text));
}

base::Result<KitMessage> BuildCodeReviewSystemPrompt(const base::Context& ctx, const AgentToolRequest&,
                                                     const definition::AskParams& subAsk, const definition::AskParams*) {
  auto in = spd::SystemInput(ctx, subAsk);
  if (auto r = spd::kp::RenderCodeReviewAgentSystemPrompt(in)) return spd::Msg("system", std::move(*r));
  else spd::lg::Errorf("Failed to render CodeReviewAgentSystemPrompt {}", r.error());
  return spd::Msg("system", spd::kCodeReviewFallbackPrompt);
}

std::string BrowserUseSystemPromptText(const std::vector<std::string>& toolNames) {
  std::string section;
  if (!toolNames.empty()) {
    std::string joined;
    for (const auto& n : toolNames) joined += (joined.empty() ? "" : ", ") + n;
    section = "# Tool Usage Protocols\nYou have the following tools for interacting with a web browser: " + joined +
              ". The browser tools allow you to navigate, read, and interact with web pages as a user would, providing "
              "a more comprehensive view of dynamic content and JavaScript-rendered pages.\n";
  }
  std::string text = spd::kBrowserPromptTemplate;
  const std::string mark = "{{ToolProtocolSection}}";
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), section);
  return text;
}

base::Result<KitMessage> BuildBrowserUseSystemPrompt(const base::Context& ctx, const AgentToolRequest&,
                                                     const definition::AskParams& subAsk, const definition::AskParams*) {
  return spd::Msg("system", BrowserUseSystemPromptText(spd::BrowserToolNames(ctx, subAsk.sessionId)));
}

base::Result<KitMessage> BuildVerifySystemPrompt(const base::Context&, const AgentToolRequest&,
                                                 const definition::AskParams&, const definition::AskParams*) {
  return spd::Msg("system", spd::kVerifyPrompt);
}

base::Result<KitMessage> BuildResearchSystemPrompt(const base::Context&, const AgentToolRequest&,
                                                   const definition::AskParams&, const definition::AskParams*) {
  return spd::Msg("system", spd::kResearchPrompt);
}

base::Result<KitMessage> BuildSearchAgentSystemPrompt(const base::Context&, const AgentToolRequest&,
                                                      const definition::AskParams&, const definition::AskParams*) {
  return spd::Msg("system", std::string(::kemor::chat::agents::searcher::systemPromptV4));
}

std::string buildCommonSubAgentUserPromptInternal(const base::Context& ctx, const definition::AskParams& subAsk,
                                                  bool withTree, const std::string* queryOverride) {
  promptContext pc = getPromptContext(ctx, subAsk);
  const std::string query =
      queryOverride ? *queryOverride : ::kemor::chat::chains::common::GetUserInputQueryWithoutCode(subAsk.chatContext);
  std::vector<definition::WorkspaceFolder> folders;
  if (pc.FileIndexer) folders = pc.FileIndexer->Info().WorkspaceFolders;
  std::string trees;
  if (withTree && pc.FileIndexer) trees = BuildSubAgentWorkspaceTrees(folders);

  spd::kp::CoderAgentUserPromptInput in;
  in.RequestId = subAsk.requestId;
  in.SessionId = subAsk.sessionId;
  if (pc.FileIndexer) {
    if (!folders.empty()) {
      in.WorkspacePath = "\n";
      for (const auto& f : folders) in.WorkspacePath += "- " + ::kemor::util::uri::URIToPath(f.uri) + "\n";
      in.WorkspacePath.pop_back();
    }
  } else {
    in.WorkspacePath = pc.ProjectPath;
  }
  in.ReferenceCatalogItemsString = trees;
  in.ContextDetails = ::kemor::chat::util::ConvertContextProviderExtras(pc.ContextProviderExtras);
  in.UserInputQuery = query;
  in.PreferredLanguage = support::GetPreferredLanguage(ctx);
  const auto env = spd::cp::ReadHostEnvironment(ctx);
  in.OsInfo = env.OsInfo;
  in.OsVersion = env.OsVersion;
  in.CurrentSystemTime = spd::DateText();
  in.Shell = spd::ShellOf(subAsk);
  if (auto cwd = subAsk.extra.find("terminal_cwd"); cwd != subAsk.extra.end() && cwd->second.is_string()) {
    in.TerminalCWD = cwd->second.get<std::string>();
  }
  in.PowerShellV1 = ::kemor::util::IsWindowsPowerShellV1(in.OsInfo, in.Shell);
  std::string text;
  if (auto r = spd::kp::RenderCommonSubAgentUserPrompt(ctx, in)) {
    text = std::move(*r);
  } else {
    spd::lg::Errorf("Failed to render CommonSubAgentUserPrompt {}", r.error());
    text = query;
  }
  return spd::Trim(text);
}

std::string loadAndRenderRulesForSubAgent(const base::Context& ctx, const definition::AskParams& subAsk,
                                          const std::string& workspacePath) {
  namespace rule = ::kemor::extension::rule;
  auto log = spd::lg::FromContext(ctx);
  std::vector<spd::kp::ProjectRulePtr> always, decision, user;
  std::string agents;
  rule::ProjectRuleContext given;
  auto it = subAsk.extra.find(std::string(::kemor::chat::chains::common::KeyProjectRuleContext));
  if (it != subAsk.extra.end() && rule::RuleContextFromJson(it->second, given)) {
    always = given.AllAlwaysRules;
    decision = given.AllModelDecisionRules;
    user = given.GlobMatchedRules;
    user.insert(user.end(), given.UserManualSelectedRules.begin(), given.UserManualSelectedRules.end());
    agents = given.AgentsMDContent;
  } else if (!workspacePath.empty()) {  // an empty path would name the engine's own folder
    // One scan of the rules folder serves both triggers.
    if (auto r = rule::GetProjectRulesByTrigger(workspacePath, {"always_on", "model_decision"})) {
      for (auto& found : *r) (found->Trigger == "always_on" ? always : decision).push_back(std::move(found));
    } else {
      log.Warnf("[subagent] Failed to get always-on rules: {}", r.error());
      log.Warnf("[subagent] Failed to get model-decision rules: {}", r.error());
    }
    agents = rule::ScanAgentsMDFile(workspacePath).Content;
  }
  if (always.empty() && decision.empty() && user.empty() && agents.empty()) return {};
  spd::kp::CoderAgentUserPromptInput in;
  in.RequestId = subAsk.requestId;
  in.SessionId = subAsk.sessionId;
  in.HasRulesContext = !always.empty() || !decision.empty() || !user.empty();
  in.AlwaysAppliedRules = std::move(always);
  in.ModelDecisionRules = std::move(decision);
  in.UserRules = std::move(user);
  in.AgentsMDContent = std::move(agents);
  in.PreferredLanguage = support::GetPreferredLanguage(ctx);
  auto text = spd::kp::RenderCoderAgentUserPromptRule(in);
  if (!text) {
    log.Errorf("[subagent] Failed to render rule prompt: {}", text.error());
    return {};
  }
  return spd::Trim(*text);
}

base::Result<KitMessage> BuildCommonSubAgentUserPrompt(const base::Context& ctx, const AgentToolRequest&,
                                                       const definition::AskParams& subAsk, const definition::AskParams*) {
  return spd::Msg("user", buildCommonSubAgentUserPromptInternal(ctx, subAsk, true, nullptr));
}

base::Result<KitMessage> BuildBrowserUseUserPrompt(const base::Context& ctx, const AgentToolRequest&,
                                                   const definition::AskParams& subAsk, const definition::AskParams*) {
  return spd::Msg("user", buildCommonSubAgentUserPromptInternal(ctx, subAsk, true, nullptr));
}

base::Result<KitMessage> BuildVerifyUserPrompt(const base::Context& ctx, const AgentToolRequest&,
                                               const definition::AskParams& subAsk, const definition::AskParams*) {
  return spd::Msg("user", buildCommonSubAgentUserPromptInternal(ctx, subAsk, false, nullptr));
}

base::Result<KitMessage> BuildCommonSubAgentUserPromptWithoutTree(const base::Context& ctx, const AgentToolRequest&,
                                                                  const definition::AskParams& subAsk,
                                                                  const definition::AskParams*) {
  return spd::Msg("user", buildCommonSubAgentUserPromptInternal(ctx, subAsk, false, nullptr));
}

base::Result<KitMessage> BuildSearchAgentUserPrompt(const base::Context& ctx, const AgentToolRequest& req,
                                                    const definition::AskParams& subAsk,
                                                    const definition::AskParams* leaderAsk) {
  namespace se = ::kemor::chat::agents::searcher;
  se::BuildSearchUserPromptReqV4 r;
  if (leaderAsk) {
    r.UserQuery = leaderAsk->questionText;
    r.InitialContext = se::FetchInitialContext(*leaderAsk);
  }
  r.TaskDesc = req.Description;
  r.TaskPrompt = req.Prompt;
  const std::string query = se::BuildSearcherUserPromptV4(r);
  return spd::Msg("user", buildCommonSubAgentUserPromptInternal(ctx, subAsk, false, &query));
}

}  // namespace kemor::chat::agents::subagent::task
