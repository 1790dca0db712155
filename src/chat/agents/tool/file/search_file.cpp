#include "chat/agents/tool/file/search_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/agents/tool/common/capture.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "base/wait_group.h"
#include "chat/agents/tool/file/credential_paths.h"
#include "chat/agents/tool/file/rel_path.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "chat/agents/tool/file/walk_task.h"
#include "chat/chains/common/context_keys.h"
#include "common/logging/logging.h"
#include "core/telemetry/reporter.h"
#include "core/transport/handler/rpc/rpc.h"
#include "indexing/project_ignore.h"
#include "util/flags.h"
#include "util/ignore/glob.h"
#include "util/paths.h"
#include "util/record_io.h"
#include "util/utf8.h"

namespace kemor::chat::agents::tool::file {

KEMOR_RECORD_JSON(SearchFileRequest)
KEMOR_RECORD_JSON(FileItem)
KEMOR_RECORD_JSON(SearchFileResponse)

namespace pathx = ::kemor::util::pathx;
namespace rpc = ::kemor::core::transport::handler::rpc;

namespace {

constexpr int64_t kDefaultSearchTimeoutSeconds = 300;


bool SearchPathExists(const std::string& path, bool* isDir = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (isDir != nullptr) *isDir = S_ISDIR(st.st_mode);
  return true;
}

size_t CharCount(std::string_view s) { return ::kemor::util::RuneCount(s); }

bool ShowLineCount() { return ::kemor::util::Flags().GetBoolConfigWithEnv("codebase.searchfile.showlinecount", ::kemor::util::kFlagScopeClient, true); }

struct SearchState {
  std::mutex mu;
  std::vector<FileItem> files;
};

// The second form's walk: lexical order, hidden entries and .kemorignore paths left out inside the workspace.
struct FsWalker {
  const base::Context& ctx;
  const std::string& pattern;
  const std::string& searchRoot;
  bool inside;
  const std::optional<::kemor::util::GitRuleIgnore>& kemorIgnore;
  int maxCount;
  SearchState& state;
  bool stopped = false;

  // Error when ctx has ended; stopped set at the cap.
  base::Status Walk(const std::string& dir, std::string_view name) {
    if (inside && name.starts_with(".")) return base::Ok();
    if (inside && ::kemor::util::MatchPath(kemorIgnore, dir, true)) return base::Ok();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return base::Ok();  // unreadable: skipped with its contents
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        isDir = ::lstat((dir + "/" + std::string(n)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(std::string(n), isDir);
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    for (const auto& [entryName, isDir] : entries) {
      if (ctx.Done()) return base::Fail(ctx.Err().value_or(base::ErrCanceled));
      std::string path = dir == "/" ? "/" + entryName : dir + "/" + entryName;
      if (isDir) {
        if (auto st = Walk(path, entryName); !st) return st;
        if (stopped) return base::Ok();
        continue;
      }
      {
        std::lock_guard lk(state.mu);
        if (static_cast<int>(state.files.size()) >= maxCount) {
          stopped = true;
          return base::Ok();
        }
      }
      if (inside && (entryName.starts_with(".") || ::kemor::util::MatchPath(kemorIgnore, path, false))) continue;
      auto rel = RelPath(searchRoot, path);
      if (!::kemor::util::ignore::GlobMatchPath(pattern, rel ? *rel : path)) continue;
      std::lock_guard lk(state.mu);
      state.files.push_back(FileItem{path, entryName, 0});
    }
    return base::Ok();
  }
};

struct SearchFileToolV2 {
  std::string workspacePath;
  int maxResultCount = 0;
  int64_t timeoutSeconds = 0;
  std::optional<::kemor::util::GitRuleIgnore> kemorIgnore;

  std::string resolveSearchPath(const std::string& path) const {
    if (path.empty()) return workspacePath;
    if (path.starts_with("/")) {
      std::string cleaned = pathx::Clean(path);
      bool isDir = false;
      if (!SearchPathExists(cleaned, &isDir)) return workspacePath;
      return isDir ? cleaned : pathx::Dir(cleaned);
    }
    std::string joined = pathx::Clean(pathx::Join(workspacePath, path));
    auto rel = RelPath(pathx::Clean(workspacePath), joined);
    if (!rel || ClimbsOut(*rel)) return workspacePath;
    return joined;
  }

  bool isPathInsideWorkspace(const std::string& path) const {
    auto rel = RelPath(pathx::Clean(workspacePath), path);
    return rel && !ClimbsOut(*rel);
  }

  base::Result<std::shared_ptr<SearchFileResponse>> search(const base::Context& ctx,
                                                           const std::shared_ptr<SearchFileRequest>& req) const {
    auto resp = std::make_shared<SearchFileResponse>();
    if (!req) return resp;
    if (req->Query.empty()) return base::Fail(ToolError(ToolInvalidArguments, "query cannot be empty"));
    std::string pattern = req->Query.starts_with("**/") ? req->Query : "**/" + req->Query;
    std::string searchPath = resolveSearchPath(req->Path);
    const bool inside = isPathInsideWorkspace(searchPath);
    if (RefuseToolRead(searchPath)) {
      return base::Fail(ToolError(DirPermissionDenied, fmt::format("permission denied to read directory: {}", searchPath)));
    }

    auto state = std::make_shared<SearchState>();
    state->files.reserve(static_cast<size_t>(std::min(maxResultCount, 4096)));
    auto ignore = kemorIgnore;
    int cap = maxResultCount;
    auto st = RunWalkWithTimeout(
        ctx, timeoutSeconds,
        [state, pattern, searchPath, inside, ignore, cap](const base::Context& walkCtx) -> base::Status {
          FsWalker w{walkCtx, pattern, searchPath, inside, ignore, cap, *state};
          return w.Walk(searchPath, LastPathElement(searchPath));
        },
        "search_file");
    if (!st) return base::Fail(st.error());

    std::vector<FileItem> found;
    {
      std::lock_guard lk(state->mu);
      found = state->files;
    }
    const bool lineCounts = ShowLineCount();
    // cut to the character budget
    const int64_t budget = ::kemor::util::Flags().GetIntConfigValue("codebase.searchfile.maxlength", ::kemor::util::kFlagScopeClient, 5000);
    size_t keep = found.size();
    bool truncated = false;
    if (!found.empty()) {
      int64_t sum = static_cast<int64_t>(
          CharCount(fmt::format("Found {} files matching your query in '{}':\n", found.size(), searchPath)));
      for (size_t i = 0; i < found.size(); ++i) {
        auto rel = RelPath(searchPath, found[i].Path);
        sum += static_cast<int64_t>(CharCount(fmt::format("- {}\n", rel ? *rel : found[i].Path))) + (lineCounts ? 7 : 0);
        if (sum > budget) {
          keep = i;
          truncated = true;
          break;
        }
      }
    }
    resp->TotalCount = static_cast<int>(found.size());
    found.resize(keep);
    resp->Files = std::move(found);
    resp->SearchPath = searchPath;
    resp->IsTruncated = truncated;
    if (lineCounts) populateLineCountsParallel(ctx, resp->Files);
    return resp;
  }

  static void populateLineCountsParallel(const base::Context& ctx, std::vector<FileItem>& files) {
    if (files.empty() || ctx.Done()) return;
    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(10, files.size());
    base::WaitGroup wg;
    wg.Add(static_cast<int>(workers));
    for (size_t w = 0; w < workers; ++w) {
      base::Go([&] {
        for (size_t i = next++; i < files.size(); i = next++) {
          if (ctx.Done()) break;
          files[i].LineCount = countFileLines(ctx, files[i].Path);
        }
        wg.Done();
      });
    }
    wg.Wait();
  }
};

std::string RequestJson(const std::shared_ptr<SearchFileRequest>& req) {
  if (!req) return "";
  try {
    return nlohmann::ordered_json(*req).dump();
  } catch (...) {
    return "";
  }
}

void reportMetrics(const base::Context& ctx, std::chrono::steady_clock::time_point start,
                   const std::shared_ptr<SearchFileRequest>& req, const SearchFileResponse* resp,
                   const std::optional<base::Error>& err, const std::string& workspacePath) {
  try {
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const int count = resp != nullptr ? resp->TotalCount : 0;
    std::string requestId;
    if (const auto* ask = ctx.Value(chains::common::CtxKeyChatAskParams)) requestId = ask->requestId;
    core::telemetry::EventData data{{"duration_ms", std::to_string(ms)},
                                    {"result_count", std::to_string(count)},
                                    {"is_success", err ? "false" : "true"},
                                    {"request_params", RequestJson(req)},
                                    {"workspace_path", workspacePath}};
    if (err) data["error_msg"] = err->String();
    core::telemetry::Report("chat-search-file-execute-result", requestId, std::move(data));
    ::kemor::common::logging::FromContext(ctx).Debugf("search_file_v2 metrics: duration={}ms, result_count={}, is_success={}", ms,
                                             count, err ? "false" : "true");
  } catch (const std::exception& e) {
    ::kemor::common::logging::FromContext(ctx).Errorf("search_file reportMetrics panic: {}", e.what());
  }
}

}  // namespace

int countFileLines(const base::Context& ctx, const std::string& path) {
  if (ctx.Done()) return 0;
  auto fd = OpenToolFile(path);
  if (!fd) return 0;
  std::FILE* f = ::fdopen(*fd, "rb");
  if (f == nullptr) {
    ::close(*fd);
    return 0;
  }
  constexpr size_t kMaxLine = 1 << 20;
  std::vector<char> buf(64 * 1024);
  int lines = 0;
  size_t lineLen = 0;
  bool pending = false;  // bytes after the last line feed
  while (true) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        ++lines;
        lineLen = 0;
        pending = false;
        if (lines % 1000 == 0 && ctx.Done()) {
          std::fclose(f);
          return lines;
        }
      } else if (++lineLen > kMaxLine) {
        std::fclose(f);
        return lines;  // a longer line than the buffer ends the count
      } else {
        pending = true;
      }
    }
  }
  std::fclose(f);
  return lines + (pending ? 1 : 0);
}

std::string FormatSearchFileResult(const SearchFileResponse& r) {
  std::string text;
  if (r.IsTruncated) {
    text = fmt::format("Found {} files matching your query in '{}' (showing first {}):\n", r.TotalCount, r.SearchPath,
                       r.Files.size());
  } else {
    text = fmt::format("Found {} files matching your query in '{}':\n", r.TotalCount, r.SearchPath);
  }
  const bool lineCounts = ShowLineCount();
  for (const auto& f : r.Files) {
    auto rel = RelPath(r.SearchPath, f.Path);
    const std::string& shown = rel ? *rel : f.Path;
    if (lineCounts && f.LineCount > 0) {
      text += fmt::format("- {} ({} lines)\n", shown, f.LineCount);
    } else {
      text += fmt::format("- {}\n", shown);
    }
  }
  if (r.IsTruncated) {
    text += fmt::format("... and {} more files... (try narrowing your search pattern)\n",
                        r.TotalCount - static_cast<int>(r.Files.size()));
  }
  return text;
}

base::Result<std::vector<FileItem>> SearchFile(const base::Context& ctx, const std::string& pattern,
                                               const std::string& searchPath, int maxResults, int64_t timeoutSeconds) {
  if (pattern.empty()) return base::Fail(ToolError(ToolInvalidArguments, "query cannot be empty"));
  if (timeoutSeconds <= 0) timeoutSeconds = kDefaultSearchTimeoutSeconds;
  std::shared_ptr<rpc::standin::ProjectFileIndex> index;
  if (const auto* idx = ctx.Value(rpc::kFileIndexerKey)) index = *idx;
  if (!index) return base::Fail(base::Error("no file index in the request context"));
  auto state = std::make_shared<SearchState>();
  auto st = RunWalkWithTimeout(
      ctx, timeoutSeconds,
      [state, index, pattern, searchPath, maxResults](const base::Context& walkCtx) -> base::Status {
        auto result = index->WalkDirectory(walkCtx, searchPath, [&](const std::string& path) -> std::optional<base::Error> {
          if (walkCtx.Done()) return walkCtx.Err().value_or(base::ErrCanceled);
          std::lock_guard lk(state->mu);
          if (static_cast<int>(state->files.size()) >= maxResults) return indexing::ErrSkipAll;
          std::string name = LastPathElement(path);
          auto rel = RelPath(searchPath, path);
          if (::kemor::util::ignore::GlobMatchPath(pattern, name) || ::kemor::util::ignore::GlobMatchPath(pattern, rel ? *rel : path)) {
            state->files.push_back(FileItem{path, name, 0});
          }
          return std::nullopt;
        });
        if (result.Err) return base::Fail(*result.Err);
        return base::Ok();
      },
      "search_file");
  if (!st) return base::Fail(st.error());
  std::lock_guard lk(state->mu);
  return state->files;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchFileTool(const SearchFileConfig& config) {
  const std::string workspacePath = config.WorkspacePath;
  const int maxResultCount = config.MaxResultCount > 0 ? config.MaxResultCount : 20;
  const int64_t timeoutSeconds = config.TimeoutSeconds > 0 ? config.TimeoutSeconds : kDefaultSearchTimeoutSeconds;
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "search_file";
  info->ReadOnly = true;
  info->Description = fmt::format(
      "Search for files by glob pattern (such as *.go or config/*.json) in workspace. \nONLY supports glob patterns, "
      "NOT regex. This only returns the paths of matching files. Limited to {} results. \nMake your query more "
      "specific if need to filter results further.\n",
      maxResultCount);
  auto params = std::make_shared<agent_graph::definition::Schema>();
  params->Type = "object";
  params->Properties["query"] = {
      .Type = "string",
      .Description = "Search for files with names or paths matching this glob pattern. ONLY supports glob patterns "
                     "(like *.go, file?.txt), NOT regex. Examples: *.js, src/*.go, docs/README.*"};
  params->Properties["explanation"] = {
      .Type = "string",
      .Description = config.ExplanationDesc.empty() ? std::string(kDefaultSearchExplanation) : config.ExplanationDesc};
  params->Required = {"query"};
  info->Parameters = params;
  kit::InvokeFunc<SearchFileRequest, SearchFileResponse> fn =
      [workspacePath, maxResultCount, timeoutSeconds](const base::Context& ctx,
                                                      std::shared_ptr<SearchFileRequest> req) -> kit::Reply<SearchFileResponse> {
    auto resp = std::make_shared<SearchFileResponse>();
    if (!req) return resp;
    auto files = SearchFile(ctx, req->Query, workspacePath, maxResultCount, timeoutSeconds);
    if (!files) return base::Fail(files.error());
    resp->Files = std::move(*files);
    return resp;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<SearchFileResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *FileSearchResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = fmt::format("Found {} files matching your query.\n", (*resp)->Files.size());
    for (const auto& f : (*resp)->Files) o->Content += f.Path + "\n";
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<SearchFileRequest, SearchFileResponse>(info, std::move(fn), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchFileToolV2(const SearchFileConfig& config) {
  auto tool = std::make_shared<SearchFileToolV2>();
  tool->workspacePath = config.WorkspacePath;
  tool->maxResultCount = config.MaxResultCount > 0
                             ? config.MaxResultCount
                             : static_cast<int>(::kemor::util::Flags().GetIntConfigValue("codebase.searchfile.limit",
                                                                                ::kemor::util::kFlagScopeClient, 2000));
  tool->timeoutSeconds = config.TimeoutSeconds > 0 ? config.TimeoutSeconds : kDefaultSearchTimeoutSeconds;
  tool->kemorIgnore = ::kemor::util::NewKemorIgnore(config.WorkspacePath);

  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "search_file";
  info->ReadOnly = true;
  info->Description = fmt::format(
      "Search for files by glob pattern (such as *.go or config/*.json) in workspace. \nONLY supports glob patterns, "
      "NOT regex. This only returns the paths of matching files. Limited to {} results. \nMake your query more "
      "specific if need to filter results further.\n",
      tool->maxResultCount);
  auto params = std::make_shared<agent_graph::definition::Schema>();
  params->Type = "object";
  params->Properties["query"] = {
      .Type = "string",
      .Description = "Glob pattern to match files. A pattern that does not begin with \"**/\" gets \"**/\" in front "
                     "of it for a recursive search. Examples: \"*.go\" (Go files at any depth), \"**/src/**\" (files "
                     "under any src folder), \"**/test/**/test_*.py\"."};
  params->Properties["path"] = {
      .Type = "string",
      .Description = "Directory path to search within. Supports both absolute paths (for searching outside "
                     "workspace) and relative paths (resolved from workspace root). When omitted, searches from the "
                     "workspace root."};
  params->Properties["explanation"] = {
      .Type = "string",
      .Description = config.ExplanationDesc.empty() ? std::string(kDefaultSearchExplanation) : config.ExplanationDesc};
  params->Required = {"query"};
  info->Parameters = params;

  kit::InvokeFunc<SearchFileRequest, SearchFileResponse> fn =
      [tool](const base::Context& ctx, std::shared_ptr<SearchFileRequest> req) -> kit::Reply<SearchFileResponse> {
    const auto start = std::chrono::steady_clock::now();
    auto r = tool->search(ctx, req);
    if (!r) {
      reportMetrics(ctx, start, req, nullptr, r.error(), tool->workspacePath);
      return base::Fail(r.error());
    }
    reportMetrics(ctx, start, req, r->get(), std::nullopt, tool->workspacePath);
    return *r;
  };
  kit::OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<SearchFileResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *SearchFileResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = FormatSearchFileResult(**resp);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<SearchFileRequest, SearchFileResponse>(info, std::move(fn), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

}  // namespace kemor::chat::agents::tool::file
