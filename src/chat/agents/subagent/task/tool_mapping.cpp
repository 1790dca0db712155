#include "chat/agents/subagent/task/tool_mapping.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "chat/agents/tool/factory/factory.h"
#include "common/logging/logging.h"
#include "definition/chat_ask_records.h"

namespace kemor::chat::agents::subagent::task {

namespace tool_mapping_detail {

namespace lg = ::kemor::common::logging;

std::string_view TrimName(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace tool_mapping_detail

namespace tmd = tool_mapping_detail;

const std::map<std::string, std::vector<std::string>>& ClaudeToKemorToolMap() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"Read", {"read_file"}},
      {"Glob", {"search_file", "list_dir"}},
      {"Grep", {"search_codebase", "search_symbol", "lsp", "grep_code"}},
      {"Bash", {"run_in_terminal", "get_terminal_output"}},
      {"Write", {"create_file"}},
      {"Edit", {"search_replace", "delete_file", "get_problems"}},
      {"WebFetch", {"fetch_content"}},
      {"WebSearch", {"search_web"}},
  };
  return m;
}

const std::map<std::string, std::string>& KemorBuiltinTools() {
  static const std::map<std::string, std::string> m = [] {
    std::map<std::string, std::string> out;
    for (const char* name :
         {"search_codebase", "search_symbol", "lsp", "list_dir", "search_file", "grep_code", "read_file",
          "search_replace", "edit_file", "create_file", "delete_file", "run_in_terminal", "get_terminal_output",
          "get_problems", "create_memory", "fetch_content", "search_web", "search_memory", "add_tasks",
          "update_tasks", "todo_write", "ask_user"}) {
      out[name] = name;
    }
    out["fetch_rules"] = "fetch_rule";
    return out;
  }();
  return m;
}

const std::vector<std::string>& DefaultCustomAgentTools() {
  static const std::vector<std::string> v = {"run_in_terminal", "get_terminal_output", "create_file", "delete_file",
                                             "search_replace",  "search_file",         "list_dir",    "search_codebase",
                                             "search_symbol",   "grep_code",           "read_file",   "fetch_content",
                                             "search_web",      "get_problems"};
  return v;
}

std::vector<std::string> MapToolName(std::string_view name) {
  std::string_view n = tmd::TrimName(name);
  if (n.empty()) return {};
  const auto& m = ClaudeToKemorToolMap();
  if (auto it = m.find(std::string(n)); it != m.end()) return it->second;
  tmd::lg::Warnf("Unknown Claude tool name: {}, skipping", n);
  return {};
}

std::vector<std::string> MapToolNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& name : names) {
    for (auto& t : MapToolName(name)) {
      if (seen.insert(t).second) out.push_back(std::move(t));
    }
  }
  return out;
}

std::optional<std::string> GetToolType(const std::string& toolName) {
  std::string lower = toolName;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto& m = KemorBuiltinTools();
  if (auto it = m.find(lower); it != m.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> SelectCustomAgentTools(const std::vector<std::string>& mappedTools,
                                                const std::vector<std::string>& mappedDisallowed) {
  std::vector<std::string> out = mappedTools.empty() ? DefaultCustomAgentTools() : mappedTools;
  if (!mappedDisallowed.empty()) {
    std::erase_if(out, [&](const std::string& t) {
      return std::find(mappedDisallowed.begin(), mappedDisallowed.end(), t) != mappedDisallowed.end();
    });
  }
  return out;
}

ToolsInitializer NewCustomToolsInitializer(std::vector<std::string> mappedTools,
                                           std::vector<std::string> mappedDisallowed) {
  return [tools = std::move(mappedTools), disallowed = std::move(mappedDisallowed)](
             const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
             const definition::AskParams& ask) -> base::Result<ToolList> {
    namespace tf = ::kemor::chat::agents::tool::factory;
    auto builder = tf::InitFromStandardContext(ctx, sessionId, requestId, &ask);
    if (!builder) return base::Fail(builder.error());
    for (const auto& name : SelectCustomAgentTools(tools, disallowed)) {
      auto type = GetToolType(name);
      if (!type) {
        tmd::lg::Warnf("Unknown tool name: {}, skipping", name);
        continue;
      }
      if (*type == "grep_code" || *type == "search_file") {
        builder->AddToolWithConfig(*type, tf::ToolOptMaxResultCount(25));
      } else if (*type == "read_file") {
        builder->AddToolWithConfig(*type, tf::ToolOptMaxLineCount(1000));
      } else if (*type == "search_symbol") {
        builder->AddToolWithConfig(*type, tf::ToolOptEnableFusion(false));
      } else if (*type == "search_codebase") {
        builder->AddToolWithConfig(*type, tf::ToolOptEnableFusion(true));
      } else {
        builder->AddTool(*type);
      }
    }
    return builder->Build();
  };
}

}  // namespace kemor::chat::agents::subagent::task
