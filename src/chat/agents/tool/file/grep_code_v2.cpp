#include "chat/agents/tool/file/grep_code_v2.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/agents/tool/common/capture.h"
#include "base/chan.h"
#include "base/process.h"
#include "base/task_pool.h"
#include "chat/agents/tool/file/credential_paths.h"
#include "chat/agents/tool/file/rel_path.h"
#include "chat/agents/tool/file/rg_output.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "common/logging/logging.h"
#include "core/telemetry/reporter.h"
#include "lang/indexer/rag/ripgrep.h"
#include "util/flags.h"
#include "util/paths.h"
#include "util/record_io.h"

namespace kemor::chat::agents::tool::file {

KEMOR_RECORD_JSON(GrepCodeRequestV2)
KEMOR_RECORD_JSON(GrepCodeRequest)
KEMOR_RECORD_JSON(LineItem)
KEMOR_RECORD_JSON(GrepCodeResponse)

namespace pathx = ::kemor::util::pathx;
using Clock = std::chrono::steady_clock;

namespace {

bool RgPathExists(const std::string& p, bool* isDir = nullptr) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (isDir != nullptr) *isDir = S_ISDIR(st.st_mode);
  return true;
}

std::vector<std::string> CommonHead() {
  return {"--line-number", "--crlf", "--no-binary", "--heading", "--no-config", "--color=never", "-H",
          fmt::format("--max-count={}", singleFileMaxCount), fmt::format("--max-columns={}", maxColumnOneLineLength)};
}

void CommonTail(std::vector<std::string>& args, const GrepCodeRequestV2& req) {
  args.push_back(req.I ? "--ignore-case" : "--case-sensitive");
  if (req.B > 0) args.push_back(fmt::format("--before-context={}", req.B));
  if (req.A > 0) args.push_back(fmt::format("--after-context={}", req.A));
  if (req.C > 0) args.push_back(fmt::format("--context={}", req.C));
  if (!req.Glob.empty()) args.push_back("--glob=" + req.Glob);
  if (!req.FileType.empty()) args.push_back("--type=" + req.FileType);
  if (req.Multiline) {
    args.push_back("-U");
    args.push_back("--multiline-dotall");
  }
  args.push_back("--line-buffered");
  args.push_back("--regexp=" + req.Regex);
}

std::string buildToolDesc(const std::string& strategy) {
  std::string desc;
  if (::kemor::util::Flags().GetBoolConfigWithEnv("codebase.grep.code.v2.desc.enabled", ::kemor::util::kFlagScopeClient, false)) {
    desc =
        "Search file contents using regular expressions in the workspace.\n\nGuidelines:\n"
        "- Supports full regex syntax (e.g., \"log.*Error\", \"function\\\\s+\\\\w+\")\n"
        "- Escape special characters for exact matches (e.g., \"\\\\(\"); the pattern follows ripgrep, not grep, so "
        "literal braces and brackets need escaping too (e.g., \"map\\\\[string\\\\]\")";
  } else {
    desc =
        "High-performance file content search utilizing ripgrep engine\n\nGuidelines:\n"
        "- Recommended for precise string matching; faster than running grep or rg in the terminal, and honours "
        ".gitignore by itself\n"
        "- Supports full regex syntax (e.g., \"log.*Error\", \"function\\\\s+\\\\w+\")\n"
        "- Escape special characters for exact matches (e.g., \"\\\\(\"); the pattern follows ripgrep, not grep, so "
        "literal braces and brackets need escaping too (e.g., \"map\\\\[string\\\\]\")\n"
        "- Avoid broad globs such as '--glob *': they bypass .gitignore and slow the search\n"
        "- Give 'type' or 'glob' only when the file type is certain: import paths may name other extensions than "
        "the source files (.jsx against .tsx)";
  }
  if (strategy == "limited") {
    desc += "\n- Only specify 'path' parameter when you know the exact location to search. Do not guess or "
            "speculatively provide paths";
  }
  if (::kemor::util::Flags().GetBoolConfigWithEnv("codebase.grep.code.v2.expand.enabled", ::kemor::util::kFlagScopeClient, false)) {
    desc += "\n- Results auto-expand to complete syntax blocks (functions, methods, structs) for better context";
  }
  desc += "\n- Line matching: Single-line by default. Cross-line patterns such as func \\\\{[\\\\s\\\\S]*?return require "
          "multiline: true flag\n";
  return desc;
}

std::shared_ptr<agent_graph::definition::Schema> buildToolParams(const std::string& strategy) {
  auto p = std::make_shared<agent_graph::definition::Schema>();
  p->Type = "object";
  p->Properties["regex"] = {.Type = "string", .Description = "Regex pattern for searching within file contents (rg --regexp)"};
  p->Properties["glob"] = {.Type = "string",
                           .Description = "File filtering glob pattern (rg --glob GLOB -- PATH), such as \"*.java\" or "
                                          "\"*.{js,ts,tsx}\"."};
  p->Properties["-B"] = {.Type = "number", .Description = "Lines of context to display before match (rg -B)."};
  p->Properties["-A"] = {.Type = "number", .Description = "Lines of context to display after match (rg -A)."};
  p->Properties["-C"] = {.Type = "number", .Description = "Lines of context to display both before and after match (rg -C)."};
  p->Properties["-i"] = {.Type = "boolean", .Description = "Perform case-insensitive search (rg -i). Defaults to false"};
  p->Properties["type"] = {.Type = "string",
                           .Description = "Specific file type for search (rg --type). Common options: js, py, rust, go, "
                                          "java, etc. Preferred over glob for standard types."};
  p->Properties["multiline"] = {.Type = "boolean",
                                .Description = "Activate multiline matching where . includes newlines and patterns cross "
                                               "line boundaries (rg -U --multiline-dotall). Default: false."};
  if (strategy != "disabled") {
    p->Properties["path"] = {.Type = "string",
                             .Description = "Target file or directory for search (rg PATTERN [PATH ...]). Uses Kemor "
                                            "workspace roots by default."};
  }
  p->Required = {"regex"};
  return p;
}

std::string JsonOrEmpty(const auto& v) {
  try {
    return nlohmann::ordered_json(v).dump();
  } catch (...) {
    return "";
  }
}

void ReportGrepMetrics(const base::Context& ctx, const std::shared_ptr<GrepCodeRequestV2>& req,
                       const std::vector<std::string>& rgArgs, const GrepCodeResponse* resp,
                       const std::optional<base::Error>& err, const std::string& stderrMsg,
                       const std::string& workspacePath, Clock::time_point start, bool isExternal) {
  try {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const bool expand =
        ::kemor::util::Flags().GetBoolConfigWithEnv("codebase.grep.code.v2.expand.enabled", ::kemor::util::kFlagScopeClient, false);
    int64_t count = 0, length = 0, expandedCount = 0, expandedLength = 0;
    if (resp != nullptr) {
      count = static_cast<int64_t>(resp->Lines.size());
      for (const auto& l : resp->Lines) length += static_cast<int64_t>(l.Content.size());
      if (resp->ExpandedLines) {
        for (const auto& l : *resp->ExpandedLines) {
          if (!l.IsExpanded) continue;
          ++expandedCount;
          expandedLength += static_cast<int64_t>(l.ExpandedBlock.size());
        }
      }
    }
    const double cpu = 0;  // no process CPU probe on this platform yet
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const bool success = !err && stderrMsg.empty();
    core::telemetry::EventData data{
        {"duration_ms", std::to_string(ms)},
        {"result_count", std::to_string(count)},
        {"result_total_length", std::to_string(length)},
        {"request_params", req ? JsonOrEmpty(*req) : ""},
        {"rg_args", JsonOrEmpty(rgArgs)},
        {"end_cpu_usage", fmt::format("{:.2f}", cpu)},
        {"cpu_number", std::to_string(cpus)},
        {"is_success", success ? "true" : "false"},
        {"is_external", isExternal ? "true" : "false"},
        {"expand_enabled", expand ? "true" : "false"},
        {"workspace_path", workspacePath},
    };
    if (expand) {
      data["expanded_count"] = std::to_string(expandedCount);
      data["expanded_total_length"] = std::to_string(expandedLength);
    }
    if (err) data["error_msg"] = err->String();
    if (!stderrMsg.empty()) data["stderr_msg"] = stderrMsg;
    core::telemetry::Report("chat-grep-code-execute-result", "", std::move(data));
    ::kemor::common::logging::FromContext(ctx).Debugf(
        "grep_code_v2 metrics reported: duration={}ms, result_count={}, result_length={}, cpu_usage={:.2f}%, "
        "is_success={}, is_external={}, stderr_msg={}",
        ms, count, length, cpu, success, isExternal, stderrMsg);
  } catch (const std::exception& e) {
    ::kemor::common::logging::FromContext(ctx).Errorf("reportMetrics panic: {}", e.what());
  }
}

struct GrepCodeToolV2 {
  std::string workspacePath;
  int maxResultCount = 50;
  int64_t timeoutSeconds = defaultGrepCodeV2Timeout;
  std::shared_ptr<::kemor::codebase::graph::BaseGraphSearcher> graphSearcher;

  kit::Reply<GrepCodeResponse> grepV2(const base::Context& ctx, const std::shared_ptr<GrepCodeRequestV2>& reqIn) const {
    const auto start = Clock::now();
    auto req = reqIn ? reqIn : std::make_shared<GrepCodeRequestV2>();
    if (!RgPathExists(workspacePath)) return base::Fail(base::Errorf("path does not exist: {}", workspacePath));
    auto rg = lang::indexer::rag::GetRipGrepExecutablePath(ctx);
    if (!rg) return base::Fail(base::Wrap(rg.error(), "failed to get rip grep executable"));
    auto analysis = AnalyzePath(workspacePath, req->Path);
    if (!req->Path.empty() && !analysis.PathExists) return base::Fail(base::Errorf("path does not exist: {}", req->Path));
    if (!req->Path.empty()) {
      // a named path is read by ripgrep even through a link: the file tools' rules apply to it first
      const std::string named = analysis.IsExternal ? analysis.SearchPath : pathx::Join(workspacePath, analysis.SearchPath);
      if (auto refused = RefuseToolRead(named)) return base::Fail(*refused);
    }
    auto log = ::kemor::common::logging::FromContext(ctx);
    std::vector<std::string> args;
    std::string workDir;
    // a match in a credential store, reached through a link or a folder, is never shown
    std::function<bool(const std::string&)> keep = [](const std::string& p) { return !IsCredentialStorePath(p); };
    if (analysis.IsExternal) {
      args = buildArgsForExternal(*req, analysis.SearchPath);
      workDir = analysis.WorkDir;
      log.Debugf("[grep-code] searching external path: {}", analysis.SearchPath);
    } else {
      args = buildArgs(workspacePath, *req);
      workDir = workspacePath;
    }
    log.Debugf("[grep-code] executing rg command with args: {}, workDir: {}", JsonOrEmpty(args), workDir);
    auto run = ExecuteWithTimeout(*rg, args, workDir, workDir, maxResultCount, timeoutSeconds * 1000, keep);
    if (!run.Err && run.Response && !run.Response->Lines.empty() && !analysis.IsExternal) {
      expandGrepResults(ctx, *run.Response, workspacePath, graphSearcher);
    }
    ReportGrepMetrics(ctx, req, args, run.Response.get(), run.Err, run.Stderr, workspacePath, start, analysis.IsExternal);
    if (run.Err) return base::Fail(*run.Err);
    return run.Response;
  }
};

}  // namespace

PathAnalysisResult AnalyzePath(const std::string& workspacePath, const std::string& path) {
  PathAnalysisResult r;
  if (path.empty()) {
    r.WorkDir = workspacePath;
    r.PathExists = true;
    return r;
  }
  std::string cleaned = pathx::Clean(path);
  std::string ws = pathx::Clean(workspacePath);
  if (cleaned.starts_with("/")) {
    auto rel = RelPath(ws, cleaned);
    if (rel && !ClimbsOut(*rel)) {
      r.SearchPath = *rel;
      r.WorkDir = workspacePath;
      r.PathExists = true;
      return r;
    }
    r.IsExternal = true;
    r.SearchPath = cleaned;
    bool isDir = false;
    if (!RgPathExists(cleaned, &isDir)) {
      r.WorkDir = pathx::Dir(cleaned);
      r.PathExists = false;
      return r;
    }
    r.WorkDir = isDir ? cleaned : pathx::Dir(cleaned);
    r.PathExists = true;
    return r;
  }
  r.WorkDir = workspacePath;
  if (!RgPathExists(pathx::Join(workspacePath, cleaned))) return r;
  r.SearchPath = cleaned;
  r.PathExists = true;
  return r;
}

std::vector<std::string> buildArgs(const std::string& workspacePath, const GrepCodeRequestV2& req) {
  auto args = CommonHead();
  std::string ignoreFile = pathx::Join(workspacePath, ".kemorignore");
  if (RgPathExists(ignoreFile)) args.push_back("--ignore-file=" + ignoreFile);
  args.push_back("--sortr=modified");
  CommonTail(args, req);
  if (!req.Path.empty()) {
    if (!req.Path.starts_with("/")) {
      args.push_back(pathx::Clean(req.Path));
    } else if (auto rel = RelPath(workspacePath, req.Path); rel && !ClimbsOut(*rel)) {
      args.push_back(*rel);
    }
  }
  return args;
}

std::vector<std::string> buildArgsForExternal(const GrepCodeRequestV2& req, const std::string& searchPath) {
  auto args = CommonHead();
  args.push_back(fmt::format("--max-depth={}", externalMaxDepth));
  args.push_back("--hidden");
  CommonTail(args, req);
  args.push_back(searchPath);
  return args;
}

ProcessRun ExecuteWithTimeout(const std::string& executable, const std::vector<std::string>& args,
                              const std::string& workDir, const std::string& parserBase, int maxResultCount,
                              int64_t timeoutMillis, const std::function<bool(const std::string&)>& keepPath) {
  ProcessRun out;
  struct StderrText {
    std::mutex mu;
    std::string text;
  };
  auto stderrText = std::make_shared<StderrText>();
  base::ProcessOptions opts;
  opts.argv.push_back(executable);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.dir = workDir;
  opts.stdin_null = true;  // with a readable stdin ripgrep would search it instead of its folder
  opts.on_stderr_line = [stderrText](std::string_view line) {
    std::lock_guard lk(stderrText->mu);
    if (!stderrText->text.empty()) stderrText->text.push_back('\n');
    stderrText->text.append(line);
  };
  auto started = base::Process::Start(base::Background(), std::move(opts));
  if (!started) {
    out.Err = base::Wrap(started.error(), "failed to start rg command");
    return out;
  }
  std::shared_ptr<base::Process> proc = std::move(*started);
  auto [readCtx, stopReading] = base::WithCancel(base::Background());

  // What the reader hands over: the response, or an error.
  using Event = std::variant<std::shared_ptr<GrepCodeResponse>, base::Error>;
  base::Chan<Event> events(2);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  base::Go([proc, events, stop, readCtx = readCtx, parserBase, maxResultCount, keepPath]() mutable {
    auto parser = NewRgOutputParser(parserBase, keepPath);
    auto resp = std::make_shared<GrepCodeResponse>();
    try {
      bool interrupted = false;
      std::optional<base::Error> readErr;
      while (true) {
        if (stop->load() || parser->GetMatchCount() >= maxResultCount) {
          interrupted = true;
          break;
        }
        auto line = proc->ReadLine(readCtx);
        if (!line) {
          if (!line.error().Is(base::ErrClosed)) readErr = line.error();
          break;
        }
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->size() > 64 * 1024) {
          readErr = base::Error("bufio.Scanner: token too long");
          break;
        }
        parser->ParseLine(*line, *resp, maxResultCount);
      }
      if (readErr) {
        parser->Finalize(*resp, maxResultCount, true);
        (void)events.TrySend(resp);
        (void)events.TrySend(base::Wrap(*readErr, "error reading stdout"));
        return;
      }
      parser->Finalize(*resp, maxResultCount, interrupted);
      (void)events.TrySend(resp);
    } catch (const std::exception& e) {
      (void)events.TrySend(base::Errorf("panic in stdout reading: {}", e.what()));
    }
  });

  auto [deadlineCtx, releaseDeadline] = base::WithTimeout(base::Background(), std::chrono::milliseconds(timeoutMillis));
  auto first = events.Recv(deadlineCtx);
  releaseDeadline();
  std::shared_ptr<GrepCodeResponse> response;
  std::optional<base::Error> err;
  if (!first) {
    // the time limit passed: stop the reader, end the process, keep what was parsed
    stop->store(true);
    proc->Kill();
    auto [waitCtx, release] = base::WithTimeout(base::Background(), std::chrono::milliseconds(500));
    auto partial = events.Recv(waitCtx);
    release();
    response = std::make_shared<GrepCodeResponse>();
    if (partial) {
      if (auto* r = std::get_if<std::shared_ptr<GrepCodeResponse>>(&*partial)) response = *r;
    }
  } else if (auto* r = std::get_if<std::shared_ptr<GrepCodeResponse>>(&*first)) {
    response = *r;
    // a read failure follows its partial response at once
    if (auto second = events.TryRecv(); second && std::holds_alternative<base::Error>(*second)) {
      err = std::get<base::Error>(*second);
      response.reset();
    }
  } else {
    err = std::get<base::Error>(*first);
  }
  // the reader stopped early (cap, time-out, failure): the rest of the output is not wanted
  if (err || (response && static_cast<int>(response->Lines.size()) >= maxResultCount) || stop->load()) proc->Kill();
  stopReading();
  auto waited = proc->Wait(base::Background());
  {
    std::lock_guard lk(stderrText->mu);
    out.Stderr = stderrText->text;
  }
  if (err) {
    out.Err = out.Stderr.empty() ? *err : base::Errorf("{}, stderr: {}", err->String(), out.Stderr);
    return out;
  }
  // ripgrep's status 2 is an error of the search itself (a bad pattern, an unknown type)
  if (waited && waited->exit_code == 2 && !stop->load() && (!response || response->Lines.empty())) {
    out.Err = ToolError(ToolInvalidArguments, out.Stderr.empty() ? std::string("rg exited with status 2") : out.Stderr);
    return out;
  }
  out.Response = response ? response : std::make_shared<GrepCodeResponse>();
  return out;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGrepCodeToolV2(const GrepCodeConfig& config) {
  auto tool = std::make_shared<GrepCodeToolV2>();
  tool->workspacePath = config.WorkspacePath;
  tool->maxResultCount = config.MaxResultCount > 0 ? config.MaxResultCount : 50;
  tool->graphSearcher = config.GraphSearcher;
  tool->timeoutSeconds = config.TimeoutSeconds > 0
                             ? config.TimeoutSeconds
                             : ::kemor::util::Flags().GetIntConfigValue("codebase.grep.code.v2.timeout", ::kemor::util::kFlagScopeClient,
                                                               defaultGrepCodeV2Timeout);
  const std::string strategy =
      ::kemor::util::Flags().GetStringConfigWithEnv("codebase.grep.code.v2.path.strategy", ::kemor::util::kFlagScopeClient, "unlimited");
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "grep_code";
  info->Description = buildToolDesc(strategy);
  info->Parameters = buildToolParams(strategy);
  info->ReadOnly = true;
  kit::InvokeFunc<GrepCodeRequestV2, GrepCodeResponse> fn =
      [tool](const base::Context& ctx, std::shared_ptr<GrepCodeRequestV2> req) { return tool->grepV2(ctx, req); };
  kit::OutputConverter convert = [tool](const base::Context& ctx,
                                        const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<GrepCodeResponse>>(&out);
    if (resp == nullptr) {
      return base::Fail(base::Errorf("expected *GrepCodeResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    return FormatOutput(ctx, *resp, tool->workspacePath, tool->maxResultCount);
  };
  return kit::NewInvokableTool<GrepCodeRequestV2, GrepCodeResponse>(info, std::move(fn), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

}  // namespace kemor::chat::agents::tool::file
