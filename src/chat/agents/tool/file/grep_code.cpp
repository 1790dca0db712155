#include "chat/agents/tool/file/grep_code.h"

#include <re2/re2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "chat/agents/tool/common/capture.h"
#include "chat/agents/tool/file/credential_paths.h"
#include "chat/agents/tool/file/rel_path.h"
#include "chat/agents/tool/file/search_file.h"
#include "chat/agents/tool/file/tool_errors.h"
#include "chat/agents/tool/file/walk_task.h"
#include "common/logging/logging.h"
#include "core/transport/handler/rpc/rpc.h"
#include "indexing/project_ignore.h"
#include "util/ignore/glob.h"
#include "util/paths.h"

namespace kemor::chat::agents::tool::file {

namespace rpc = ::kemor::core::transport::handler::rpc;
namespace pathx = ::kemor::util::pathx;

namespace {

class Re2Matcher : public PatternMatcher {
 public:
  explicit Re2Matcher(const RE2& re) : re_(re) {}
  bool Matches(std::string_view line) const override { return RE2::PartialMatch(line, re_); }

 private:
  const RE2& re_;
};

// A failure to open or read, with whether it was for lack of permission.
struct ScanError {
  base::Error err;
  bool permission = false;
};


bool IsBinaryHead(std::string_view head) { return head.find('\0') != std::string_view::npos; }

// The file opened under the file tools' rules (no credential store, regular files only), as a stream.
base::Result<std::FILE*> OpenScanFile(const std::string& path) {
  auto fd = OpenToolFile(path);
  if (!fd) return base::Fail(fd.error());
  std::FILE* f = ::fdopen(*fd, "rb");
  if (f == nullptr) {
    const int err = errno;
    ::close(*fd);
    return base::Fail(base::Errorf("open {}: {}", path, std::strerror(err)));
  }
  return f;
}

// The lines of f, from where it stands, that match the pattern; closes f.
base::Result<std::vector<Match>> ScanLines(std::FILE* f, const std::string& path, const PatternMatcher& pattern) {
  std::vector<Match> hits;
  std::string pending;
  int64_t lineNum = 0;
  char buf[bufferSize];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n == 0) break;
    std::string_view chunk(buf, n);
    size_t start = 0;
    while (true) {
      size_t nl = chunk.find('\n', start);
      if (nl == std::string_view::npos) {
        pending.append(chunk.substr(start));
        break;
      }
      ++lineNum;
      std::string_view line;
      if (pending.empty()) {
        line = chunk.substr(start, nl - start);
      } else {
        pending.append(chunk.substr(start, nl - start));
        line = pending;
      }
      if (pattern.Matches(line)) hits.push_back(Match{lineNum, std::string(line)});
      pending.clear();
      start = nl + 1;
    }
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return base::Fail(base::Errorf("read {}: input/output error", path));
  if (!pending.empty()) {
    ++lineNum;
    if (pattern.Matches(pending)) hits.push_back(Match{lineNum, pending});
  }
  return hits;
}

struct GrepCodeTool {
  std::string workspacePath;
  int maxResultCount = 50;
  int64_t timeoutSeconds = defaultGrepCodeTimeout;

  kit::Reply<GrepCodeResponse> grep(const base::Context& ctx, const std::shared_ptr<GrepCodeRequest>& req) const {
    if (!req) return std::make_shared<GrepCodeResponse>();
    if (req->Regex.empty()) return base::Fail(base::Error("regex cannot be empty"));
    struct stat st {};
    if (::stat(workspacePath.c_str(), &st) != 0) return base::Fail(base::Errorf("path does not exist: {}", workspacePath));
    auto re = std::make_shared<RE2>(req->Regex, RE2::Quiet);
    if (!re->ok()) return base::Fail(ToolError(ToolInvalidArguments, fmt::format("invalid regex pattern: {}", re->error())));
    std::shared_ptr<rpc::standin::ProjectFileIndex> index;
    if (const auto* idx = ctx.Value(rpc::kFileIndexerKey)) index = *idx;
    if (!index) return base::Fail(base::Error("no file index in the request context"));

    struct State {
      std::mutex mu;
      GrepCodeResponse resp;
    };
    auto state = std::make_shared<State>();
    const std::string ws = workspacePath;
    const std::string include = req->IncludePattern;
    const int cap = maxResultCount;
    auto st2 = RunWalkWithTimeout(
        ctx, timeoutSeconds,
        [state, index, re, ws, include, cap](const base::Context& walkCtx) -> base::Status {
          Re2Matcher matcher(*re);
          auto log = ::kemor::common::logging::FromContext(walkCtx);
          std::string skipFolder;  // the folder whose remaining files are passed over
          auto result = index->WalkDirectory(walkCtx, ws, [&](const std::string& path) -> std::optional<base::Error> {
            if (walkCtx.Done()) return walkCtx.Err().value_or(base::ErrCanceled);
            {
              std::lock_guard lk(state->mu);
              if (static_cast<int>(state->resp.Lines.size()) >= cap) return indexing::ErrSkipAll;
            }
            if (!skipFolder.empty() && pathx::Dir(path) == skipFolder) return std::nullopt;
            if (!include.empty()) {
              auto rel = RelPath(ws, path);
              if (!rel) return base::Errorf("Rel: can't make {} relative to {}", path, ws);
              if (!::kemor::util::ignore::ValidGlobPattern(include)) {
                return base::Errorf("invalid include pattern: syntax error in pattern");
              }
              if (!::kemor::util::ignore::GlobMatchPath(include, *rel) && !::kemor::util::ignore::GlobMatchPath(include, LastPathElement(path))) {
                return std::nullopt;
              }
            }
            // a credential store (also through a link) or a FIFO, socket or device is passed over
            auto opened = OpenScanFile(path);
            if (!opened) {
              if (opened.error().String().find(std::strerror(EACCES)) != std::string::npos) {
                log.Errorf("Skipping no permission file={}, err={}", path, opened.error().String());
                // only this file: its readable siblings are still searched
              }
              return std::nullopt;
            }
            char head[512];
            const size_t n = std::fread(head, 1, sizeof head, *opened);
            if (IsBinaryHead(std::string_view(head, n))) {
              std::fclose(*opened);
              return std::nullopt;
            }
            std::rewind(*opened);
            auto hits = ScanLines(*opened, path, matcher);
            if (!hits) return std::nullopt;
            std::lock_guard lk(state->mu);
            for (auto& h : *hits) {
              if (static_cast<int>(state->resp.Lines.size()) >= cap) break;
              LineItem item;
              item.Path = path;
              item.FileName = LastPathElement(path);
              item.Line = h.lineNum;
              item.Content = std::move(h.content);
              state->resp.Lines.push_back(std::move(item));
            }
            if (static_cast<int>(state->resp.Lines.size()) >= cap) return indexing::ErrSkipAll;
            return std::nullopt;
          });
          if (result.Err) return base::Fail(base::Wrap(*result.Err, "error walking directory"));
          return base::Ok();
        },
        "grep_code");
    if (!st2) return base::Fail(st2.error());
    std::lock_guard lk(state->mu);
    return std::make_shared<GrepCodeResponse>(state->resp);
  }
};

}  // namespace

base::Result<std::vector<Match>> searchInFile(const std::string& path, const PatternMatcher& pattern) {
  auto f = OpenScanFile(path);
  if (!f) return base::Fail(f.error());
  return ScanLines(*f, path, pattern);
}

std::string FormatGrepScanOutput(const GrepCodeResponse& r, int maxResultCount) {
  std::string text = fmt::format("Found {} matches.\n", r.Lines.size());
  for (const auto& l : r.Lines) text += fmt::format("{}:L{}: {}\n", l.Path, l.Line, l.Content);
  if (!r.Lines.empty() && static_cast<int>(r.Lines.size()) >= maxResultCount) {
    text += fmt::format(
        "\nNote: Results limited to {} matches. Use more specific patterns or file filters to narrow down the search.",
        maxResultCount);
  }
  if (r.Lines.empty()) text += "No matches found.";
  return text;
}

base::Result<std::shared_ptr<kit::InvokableTool>> NewGrepCodeTool(const GrepCodeConfig& config) {
  auto tool = std::make_shared<GrepCodeTool>();
  tool->workspacePath = config.WorkspacePath;
  tool->maxResultCount = config.MaxResultCount > 0 ? config.MaxResultCount : 50;
  tool->timeoutSeconds = config.TimeoutSeconds > 0 ? config.TimeoutSeconds : defaultGrepCodeTimeout;
  const std::string explanation = config.ExplanationDesc.empty() ? kDefaultSearchExplanation : config.ExplanationDesc;
  auto info = std::make_shared<kit::ToolInfo>();
  info->Name = "grep_code";
  info->Description = fmt::format(
      "Search file contents using regular expressions in the workspace. To avoid overwhelming output, the results are "
      "capped at {} matches.\n",
      tool->maxResultCount);
  info->ReadOnly = true;
  auto p = std::make_shared<agent_graph::definition::Schema>();
  p->Type = "object";
  p->Properties["regex"] = {.Type = "string", .Description = "RE2 regular expression pattern to search for"};
  p->Properties["include_pattern"] = {
      .Type = "string",
      .Description = "Glob pattern for files to include (e.g. '*.ts' for TypeScript files). This pattern can be applied "
                     "to the relative path or file name of files within the workspace."};
  p->Properties["explanation"] = {.Type = "string", .Description = explanation};
  p->Required = {"regex"};
  info->Parameters = p;
  kit::InvokeFunc<GrepCodeRequest, GrepCodeResponse> fn =
      [tool](const base::Context& ctx, std::shared_ptr<GrepCodeRequest> req) { return tool->grep(ctx, req); };
  kit::OutputConverter convert = [tool](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<kit::ToolOutput>> {
    const auto* resp = std::any_cast<std::shared_ptr<GrepCodeResponse>>(&out);
    if (resp == nullptr || *resp == nullptr) {
      return base::Fail(base::Errorf("expected *GrepCodeResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<kit::ToolOutput>();
    o->Content = FormatGrepScanOutput(**resp, tool->maxResultCount);
    o->RawData = *resp;
    return o;
  };
  return kit::NewInvokableTool<GrepCodeRequest, GrepCodeResponse>(info, std::move(fn), kit::WithOutputConverter(convert),
      common::WithEvaluationCapture());
}

}  // namespace kemor::chat::agents::tool::file
