#include "chat/agents/subagent/task/toolsets.h"

#include "chat/agents/tool/factory/factory.h"
#include "chat/agents/tool/ide/builtin_tool.h"
#include "core/experiment/experimental_center.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::subagent::task {

namespace toolsets_detail {

namespace tf = ::kemor::chat::agents::tool::factory;

bool DslQueryEnabled() {
  namespace exp = ::kemor::core::experiment;
  return exp::ConfigService().GetBoolConfigWithEnv("codebase.dsl.query.enabled", exp::ScopeClient, false);
}

ToolList WithBrowserTools(const base::Context& ctx, const std::string& leaderSessionId, ToolList tools) {
  for (auto& t : ::kemor::chat::agents::tool::ide::ListIdeRegisteredTools(ctx, leaderSessionId, {"browser-use"})) {
    tools.push_back(std::move(t));
  }
  return tools;
}

}  // namespace toolsets_detail

namespace tsd = toolsets_detail;

base::Result<ToolList> InitCodingTools(const base::Context& ctx, const std::string& sessionId,
                                       const std::string& requestId, const definition::AskParams& ask) {
  auto b = tsd::tf::InitFromStandardContext(ctx, sessionId, requestId, &ask);
  if (!b) return base::Fail(b.error());
  b->AddTool("create_file")
      .AddTool("search_replace")
      .AddTool("delete_file")
      .AddTool("get_problems")
      .AddToolWithConfig("search_codebase", tsd::tf::ToolOptEnableFusion(true))
      .AddToolWithConfig("search_symbol", tsd::tf::ToolOptEnableFusion(false))
      .AddTool("list_dir")
      .AddToolWithConfig("search_file", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("grep_code", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("read_file", tsd::tf::ToolOptMaxLineCount(1000))
      .AddTool("run_in_terminal")
      .AddTool("get_terminal_output")
      .AddTool("fetch_content")
      .AddTool("search_web");
  return b->Build();
}

base::Result<ToolList> InitBrowserUseTools(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const definition::AskParams& ask) {
  auto b = tsd::tf::InitFromStandardContext(ctx, sessionId, requestId, &ask);
  if (!b) return base::Fail(b.error());
  b->AddToolWithConfig("search_codebase", tsd::tf::ToolOptEnableFusion(true));
  if (!tsd::DslQueryEnabled()) b->AddToolWithConfig("search_symbol", tsd::tf::ToolOptEnableFusion(false));
  b->AddTool("list_dir")
      .AddToolWithConfig("search_file", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("grep_code", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("read_file", tsd::tf::ToolOptMaxLineCount(1000))
      .AddTool("fetch_content")
      .AddTool("search_web");
  return tsd::WithBrowserTools(ctx, sessionId, b->Build());
}

base::Result<ToolList> InitVerifyTools(const base::Context& ctx, const std::string& sessionId,
                                       const std::string& requestId, const definition::AskParams& ask) {
  auto b = tsd::tf::InitFromStandardContext(ctx, sessionId, requestId, &ask);
  if (!b) return base::Fail(b.error());
  b->AddTool("create_file")
      .AddTool("search_replace")
      .AddTool("delete_file")
      .AddToolWithConfig("read_file", tsd::tf::ToolOptMaxLineCount(1000))
      .AddToolWithConfig("grep_code", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("search_file", tsd::tf::ToolOptMaxResultCount(25))
      .AddTool("list_dir")
      .AddTool("run_in_terminal")
      .AddTool("get_terminal_output")
      .AddTool("get_problems");
  if (BrowserUseAgentEnabled(ctx, &ask)) return tsd::WithBrowserTools(ctx, sessionId, b->Build());
  return b->Build();
}

base::Result<ToolList> InitResearchTools(const base::Context& ctx, const std::string& sessionId,
                                         const std::string& requestId, const definition::AskParams& ask) {
  auto b = tsd::tf::InitFromStandardContext(ctx, sessionId, requestId, &ask);
  if (!b) return base::Fail(b.error());
  b->AddToolWithConfig("read_file", tsd::tf::ToolOptMaxLineCount(1000))
      .AddTool("list_dir")
      .AddToolWithConfig("search_file", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("grep_code", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("search_codebase", tsd::tf::ToolOptEnableFusion(true))
      .AddToolWithConfig("search_symbol", tsd::tf::ToolOptEnableFusion(true))
      .AddTool("run_in_terminal")
      .AddTool("get_terminal_output")
      .AddTool("fetch_content")
      .AddTool("search_web");
  if (BrowserUseAgentEnabled(ctx, &ask)) return tsd::WithBrowserTools(ctx, sessionId, b->Build());
  return b->Build();
}

base::Result<ToolList> InitCodeReviewTools(const base::Context& ctx, const std::string& sessionId,
                                           const std::string& requestId, const definition::AskParams& ask) {
  auto b = tsd::tf::InitFromStandardContext(ctx, sessionId, requestId, &ask);
  if (!b) return base::Fail(b.error());
  b->AddToolWithConfig("read_file", tsd::tf::ToolOptMaxLineCount(1000))
      .AddToolWithConfig("grep_code", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("search_file", tsd::tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("search_codebase", tsd::tf::ToolOptEnableFusion(true))
      .AddTool("list_dir")
      .AddTool("run_in_terminal")
      .AddTool("get_terminal_output")
      .AddTool("search_web");
  if (!tsd::DslQueryEnabled()) b->AddToolWithConfig("search_symbol", tsd::tf::ToolOptEnableFusion(false));
  return b->Build();
}

}  // namespace kemor::chat::agents::subagent::task
