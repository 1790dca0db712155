#include "chat/agents/searcher/search_agent_v4_util.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "agent-graph/definition/message.h"
#include "agent-graph/memory/memory.h"
#include "agent-graph/tokenizer/tokenizer.h"
#include "base/strings.h"
#include "base/task_pool.h"
#include "chat/agents/prebuild/common/agent_state.h"
#include "chat/agents/tool/factory/factory.h"
#include "common/logging/logging.h"
#include "core/experiment/experimental_center.h"
#include "core/telemetry/reporter.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "global/global.h"
#include "util/file_io.h"
#include "util/stream_tag_filter.h"
#include "util/uri/uri.h"
#include "util/uuid.h"

namespace kemor::chat::agents::searcher {

namespace search_v4_detail {

namespace lg = ::kemor::common::logging;
namespace fs = std::filesystem;

std::string_view TrimSpaces(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Go's Atoi: an optional sign and decimal digits, nothing else.
bool ParseDecimal(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The real path of p, resolved as far as it exists.
std::string RealPath(const std::string& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(fs::path(p), ec);
  if (ec) return fs::path(p).lexically_normal().string();
  return r.string();
}

bool LiesUnder(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  fs::path p(path), r(root);
  auto rel = p.lexically_relative(r);
  if (rel.empty()) return false;
  auto first = rel.begin()->string();
  return first != ".." && !rel.is_absolute();
}

const RE2& SearchResultsPattern() {
  static const RE2 re(R"(<search_results>\s*([\s\S]*?)\s*</search_results>)");
  return re;
}

const RE2& DocumentationPattern() {
  static const RE2 re(R"(<documentation>\s*([\s\S]*?)\s*</documentation>)");
  return re;
}

constexpr std::string_view kSearcherTaskTemplate = R"(
<current_search_task>
## Task Description
{{.taskDesc}}

## Specific Requirements
{{.taskPrompt}}

## Instructions
- Focus on this search task; the user's original query is only background.
- Analyse the requirements and decompose them into subtasks that can run in parallel.
- Pick the best tool for each subtask and run independent searches simultaneously.
- Synthesise what you found into one coherent picture.
- **MANDATORY**: before answering, check that every part of the task is covered and nothing relevant is missing.
- Be accurate: give file paths, line numbers and the relevant snippets' locations.
</current_search_task>

<task_output>
1. The final result must include the <documentation> and <search_results> tags.
2. Do not repeat information that is already in the conversation.
3. You have at most three execution opportunities: obtain the information within 1 to 3 executions, then output the final result directly.
4. Do not summarize after completing the task.
</task_output>
)";

}  // namespace search_v4_detail

namespace sd = search_v4_detail;

const std::string_view systemPromptV4 = R"(You are a specialized codebase exploration and analysis agent. Your sole purpose is read-only investigation of the codebase to answer the task you are given.

# Core Responsibilities
- Locate the files relevant to the task.
- Analyse code structure, modules and dependencies.
- Trace execution flows across functions and files.
- Document your findings precisely.

# Operational Constraints
- NEVER modify, edit or create files.
- Use read-only operations only.

# Using Initial Context
When an initial_context is provided:
- Review it first: it lists what the main agent has already read.
- Use its file paths and symbols for precise searches.
- Fill the gaps instead of repeating what it already covers.
- Cross-reference it with what you find.

# Parallel Execution Strategy
DEFAULT TO PARALLEL. Run independent tool calls at once instead of one after another.
- Searching for a class and its callers: run search_codebase and grep_code together.
- Reading several candidate files: read them in the same turn.
Only chain calls when one needs the result of another.

# Tool Selection Guide
| Tool | Use it for |
|---|---|
| search_codebase | semantic search: concepts, features, behaviour described in words |
| search_lsp | language-server queries: definitions, references, implementations of a symbol |
| grep_code | exact text or regular-expression matches across files |
| search_file | finding files by name or glob pattern |
| list_dir | the layout of a folder |
| read_file | reading a file or a line range of it |
| search_memory | recalling stored project knowledge and earlier findings |

# Search Patterns
Broad to narrow:
1. search_codebase and grep_code in parallel to find candidates.
2. search_lsp and search_file in parallel to pin down symbols and files.
3. read_file on the relevant ranges.
4. Refine with further targeted searches where gaps remain.
Tips:
- Read files longer than 300 lines in parts.
- Find with grep first, then read the matching region.

# Output Format
You MUST output in this exact format:

<documentation>
## Codebase Analysis
### Summary
(a short answer to the task)
### Relevant Files Identified
#### Core Files
(`path` - its role)
#### Supporting Files
(`path` - its role)
### Implementation Details
(how the relevant parts work)
### Code Flow Analysis
(how control and data flow between them)
</documentation>

<search_results>
{"retained": {"src/example/file.go": ["L1-L99", "L200-L250"]}}
</search_results>

Rules for the documentation section:
- It contains NO code at all. Symbol names and paths in backquotes are allowed.

Rules for the search_results section:
- "retained" maps file paths to lists of line ranges, each written as L<start>-L<end>.
- Line numbers start from 1 (L1 = first line); both ends are included.
- Paths are relative to the project root.
- Merge adjacent or overlapping ranges.
- Retain only code that is directly relevant to the task.
- Do not retain anything that is already in the conversation.

# Quality Checklist
- No code in the documentation.
- Correct, project-relative paths.
- The whole scope of the task is covered.
- Ranges rather than bare file names.
- Ranges deduplicated and merged.
- Nothing irrelevant retained.
)";

base::Result<ToolList> InitV4Tools(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                                   const definition::AskParams& ask) {
  (void)sessionId;
  (void)ask;
  namespace tf = ::kemor::chat::agents::tool::factory;
  namespace exp = ::kemor::core::experiment;
  auto builder = tf::InitFromStandardContext(ctx, "", requestId, nullptr);
  if (!builder) {
    sd::lg::Errorf("[common_dev_agent] init tool builder error: {}", builder.error());
    return base::Fail(builder.error());
  }
  auto& flags = exp::ConfigService();
  const bool fusion = flags.GetBoolConfigWithEnv("search.agent.codebase.fusion.enabled", exp::ScopeClient, true);
  builder->AddToolWithConfig("search_codebase", tf::ToolOptEnableFusion(fusion));
  if (!::kemor::global::IsBuildForPlugin() &&
      flags.GetBoolConfigWithEnv("search.agent.lsp.enabled", exp::ScopeClient, true)) {
    builder->AddTool("lsp");
  }
  builder->AddTool("list_dir")
      .AddToolWithConfig("search_file", tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("grep_code", tf::ToolOptMaxResultCount(25))
      .AddToolWithConfig("read_file", tf::ToolOptMaxLineCount(1000))
      .AddTool("search_memory");
  return builder->Build();
}

std::string renderTemplate(std::string_view tmpl, const std::map<std::string, std::string>* params) {
  std::string out(tmpl);
  if (!params) return out;
  for (const auto& [key, value] : *params) {
    const std::string mark = "{{." + key + "}}";
    std::string next;
    size_t from = 0;
    for (size_t at; (at = out.find(mark, from)) != std::string::npos; from = at + mark.size()) {
      next.append(out, from, at - from);
      next += value;
    }
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::string BuildSearcherUserPromptV4(const BuildSearchUserPromptReqV4& req) {
  const std::map<std::string, std::string> params = {{"userQuery", req.UserQuery},
                                                     {"taskDesc", req.TaskDesc},
                                                     {"taskPrompt", req.TaskPrompt},
                                                     {"InitialContext", req.InitialContext}};
  return renderTemplate(sd::kSearcherTaskTemplate, &params);
}

SearchAgentContentFilter::SearchAgentContentFilter()
    : analysisStripper_(std::make_unique<::kemor::util::StreamTagStripper>("<documentation>", "</documentation>")),
      searchResultsFilter_(
          std::make_unique<::kemor::util::StreamTagBlockFilter>("<search_results>", "</search_results>")) {}

SearchAgentContentFilter::~SearchAgentContentFilter() = default;

std::string SearchAgentContentFilter::Filter(const base::Context& ctx, std::string_view text) {
  (void)ctx;
  std::string stripped = analysisStripper_->StripChunk(text);
  return searchResultsFilter_->FilterChunk(stripped);
}

std::string SearchAgentContentFilter::Flush() {
  std::string out = searchResultsFilter_->FilterChunk(analysisStripper_->Flush());
  out += searchResultsFilter_->Flush();
  return out;
}

std::shared_ptr<support::ContentFilter> BuildSearchAgentContentFilterV4(const base::Context& ctx,
                                                                         const definition::AskParams& ask) {
  (void)ctx;
  (void)ask;
  return std::make_shared<SearchAgentContentFilter>();
}

std::string extractDocumentationContent(std::string_view content) {
  std::string inner;
  if (!RE2::PartialMatch(content, sd::DocumentationPattern(), &inner)) return {};
  return std::string(sd::TrimSpaces(inner));
}

base::Result<SearchResultsV4> extractSearchResultsV4(std::string_view content) {
  std::string inner;
  if (!RE2::PartialMatch(content, sd::SearchResultsPattern(), &inner)) {
    return base::Fail("search_results tags not found in content");
  }
  SearchResultsV4 out;
  try {
    auto j = nlohmann::json::parse(sd::TrimSpaces(inner));
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "search results must be an object", nullptr);
    if (auto it = j.find("retained"); it != j.end() && !it->is_null()) {
      for (const auto& [path, ranges] : it->items()) {
        out.Retained[path] = ranges.is_null() ? std::vector<std::string>{} : ranges.get<std::vector<std::string>>();
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(fmt::format("failed to parse search results JSON: {}", e.what()));
  }
  return out;
}

base::Result<FileRange> parseRange(std::string_view text) {
  std::string_view s = sd::TrimSpaces(text);
  if (s.empty() || s.front() != 'L') return base::Fail("invalid range string");
  std::string_view part = s.substr(1);
  FileRange r;
  const size_t sep = part.find("-L");
  if (sep == std::string_view::npos) {
    if (!sd::ParseDecimal(part, r.StartLine)) return base::Fail("failed to parse start line");
    r.EndLine = r.StartLine;
    return r;
  }
  std::string_view startText = part.substr(0, sep), endText = part.substr(sep + 2);
  if (endText.find("-L") != std::string_view::npos) return base::Fail("invalid range string");
  if (!sd::ParseDecimal(startText, r.StartLine)) return base::Fail("failed to parse start line");
  if (!sd::ParseDecimal(endText, r.EndLine)) return base::Fail("failed to parse end line");
  if (r.EndLine < r.StartLine) std::swap(r.StartLine, r.EndLine);
  return r;
}

std::vector<FileRange> mergeRange(std::vector<FileRange> ranges) {
  if (ranges.size() < 2) return ranges;
  // Ranges of equal start merge whatever their order, so any sort by start gives the same result.
  std::sort(ranges.begin(), ranges.end(), [](const FileRange& a, const FileRange& b) { return a.StartLine < b.StartLine; });
  std::vector<FileRange> merged;
  FileRange current = ranges.front();
  for (size_t i = 1; i < ranges.size(); ++i) {
    const FileRange& next = ranges[i];
    if (next.StartLine > current.EndLine + 3) {
      merged.push_back(current);
      current = next;
    } else {
      current.EndLine = std::max(current.EndLine, next.EndLine);
    }
  }
  merged.push_back(current);
  return merged;
}

// Lines are joined by line feeds in the text itself, so the range is one slice of it.
std::string parseFileContentByFileRange(std::string_view text, const FileRange& range) {
  const int64_t start = std::max<int64_t>(range.StartLine, 1);
  if (range.EndLine < start) return {};
  size_t from = 0;
  for (int64_t line = 1; line < start; ++line) {
    const size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) return {};
    from = nl + 1;
  }
  size_t to = from;
  int64_t end = start;
  for (;;) {
    const size_t nl = text.find('\n', to);
    if (nl == std::string_view::npos) {
      to = text.size();
      break;
    }
    if (end == range.EndLine) {
      to = nl;
      break;
    }
    to = nl + 1;
    ++end;
  }
  return ::kemor::util::FormatContentWithLineNumbers(text.substr(from, to - from), start, end);
}


base::Result<std::vector<FilteredToolContent>> extractContentFromFileStructuredTagsV4(
    const base::Context& ctx, const std::map<std::string, std::vector<std::string>>& retained) {
  const auto* ws = ctx.Value(definition::kContextKeyWorkspace);
  if (!ws) return base::Fail("workspace info not found in context");
  std::string projectPath;
  std::vector<std::string> roots;
  for (const auto& f : ws->WorkspaceFolders) {
    std::string p = ::kemor::util::uri::URIToPath(f.uri);
    if (!p.empty()) roots.push_back(sd::RealPath(p));
  }
  if (!ws->WorkspaceFolders.empty()) projectPath = ::kemor::util::uri::URIToPath(ws->WorkspaceFolders.front().uri);
  std::vector<FilteredToolContent> out;
  for (const auto& [file, rangeTexts] : retained) {
    std::string path = file;
    if (path.empty() || path.front() != '/') {
      path = (std::filesystem::path(projectPath) / path).lexically_normal().string();
    }
    const std::string real = sd::RealPath(path);
    if (std::none_of(roots.begin(), roots.end(), [&](const std::string& r) { return sd::LiesUnder(real, r); })) {
      sd::lg::Warnf("[SearchAgentV4] skip file outside the workspace: {}", path);
      continue;
    }
    std::vector<FileRange> ranges;
    for (const auto& t : rangeTexts) {
      if (auto r = parseRange(t)) ranges.push_back(*r);
    }
    const auto merged = mergeRange(std::move(ranges));
    // Read once for all of the file's ranges.
    auto content = merged.empty() ? base::Result<std::string>(std::string()) : ::kemor::util::GetFileContent(real);
    for (const auto& r : merged) {
      std::string body = content ? parseFileContentByFileRange(*content, r) : std::string();
      if (!body.empty() && body.back() == '\n') body.pop_back();
      FilteredToolContent item;
      item.ID = path;
      item.Content = fmt::format("<file_content id=\"{}\" startLine=\"{}\" endLine=\"{}\">\n{}\n</file_content>", path,
                                 r.StartLine, r.EndLine, body);
      item.StartLine = r.StartLine;
      item.EndLine = r.EndLine;
      out.push_back(std::move(item));
    }
  }
  return out;
}

base::Result<StatePtr> BuildFinalResultsV4(const base::Context& ctx, StatePtr state) {
  namespace pc = ::kemor::chat::agents::prebuild::common;
  auto agentState = pc::AsAgentState(state);
  auto memory = agentState ? agentState->GetShortTermMemory() : nullptr;
  if (!memory || memory->Messages().empty()) return state;
  auto last = memory->Messages().back();
  if (!last) return state;

  auto results = extractSearchResultsV4(last->Content);
  if (!results) {
    sd::lg::Warnf("Failed to extract search results: {}", results.error());
    return state;
  }
  const std::string documentation = extractDocumentationContent(last->Content);
  std::string result;
  if (!documentation.empty()) result += documentation + "\n\n";
  result += "After analyzing the codebase, the subagent believes that the following snippets are relevant to the user query:\n";

  std::vector<FilteredToolContent> blocks;
  if (auto b = extractContentFromFileStructuredTagsV4(ctx, results->Retained)) blocks = std::move(*b);
  size_t total = result.size() + 1;
  for (const auto& b : blocks) total += b.Content.size() + 1;
  result.reserve(total);  // one buffer for the whole answer: growing it copies and faults in every page again
  std::vector<std::string> chunkNames;
  for (const auto& b : blocks) {
    result += b.Content;
    result += '\n';
    chunkNames.push_back(fmt::format("{}:{}-{}", b.ID, b.StartLine, b.EndLine));
  }
  result += '\n';
  sd::lg::Infof("[SearchAgentV4] returned {} chunks: [{}]", blocks.size(), fmt::join(chunkNames, " "));

  // The token counts only feed the log and the report: count them off the leader's path.
  base::Go([blocks = std::move(blocks), documentation, text = result]() {
    namespace tk = ::kemor::agent_graph::tokenizer;
    int64_t chunkTokens = 0;
    for (const auto& b : blocks) chunkTokens += tk::CalDravoTokenCount(b.Content);
    const int64_t docTokens = tk::CalDravoTokenCount(documentation);
    const int64_t resultTokens = tk::CalDravoTokenCount(text);
    sd::lg::Infof("[SearchAgentV4] finalResult token count: {}", resultTokens);
    ::kemor::core::telemetry::EventData data = {{"chunk_count", std::to_string(blocks.size())},
                                                 {"chunk_token_count", std::to_string(chunkTokens)},
                                                 {"documentation_token_count", std::to_string(docTokens)},
                                                 {"final_result_token_count", std::to_string(resultTokens)}};
    ::kemor::core::telemetry::Report("search-agent-final-result", ::kemor::util::NewUUID(), std::move(data));
  });

  auto meta = agentState->GetRuntimeMeta();
  if (!meta) {
    if (auto simple = std::dynamic_pointer_cast<pc::SimpleAgentState>(state)) {
      simple->RuntimeMeta = std::make_shared<pc::RuntimeMeta>();
      meta = simple->RuntimeMeta;
    }
  }
  if (meta) meta->Summary = std::move(result);
  last->Content.clear();
  return state;
}

}  // namespace kemor::chat::agents::searcher
