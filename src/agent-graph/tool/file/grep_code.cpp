#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent-graph/log/log.h"
#include "agent-graph/tool/file/file.h"
#include "agent-graph/tool/file/walk.h"
#include "util/ignore/glob.h"
#include "util/record_io.h"

namespace kemor::agent_graph::tool::file {

KEMOR_RECORD_JSON(GrepCodeRequest)
KEMOR_RECORD_JSON(LineItem)
KEMOR_RECORD_JSON(GrepCodeResponse)

namespace {

constexpr size_t kBinaryProbeBytes = 512;
constexpr size_t kMaxLineBytes = 64 * 1024;

// The matching lines of a text file; with `binary` given, a file with a NUL byte among its first 512
// bytes sets it and gives no lines.
base::Result<std::vector<Match>> ScanLines(const std::string& path, const std::function<bool(std::string_view)>& matches,
                                           bool* binary);

// True when a NUL byte occurs among the first 512 bytes. A file that cannot be opened or read counts as text.
bool LooksBinary(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char head[kBinaryProbeBytes];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return std::memchr(head, '\0', n) != nullptr;
}

struct GrepCodeTool {
  std::string workspacePath;
  int maxResultCount = kDefaultGrepCodeCap;

  Reply<GrepCodeResponse> Search(const base::Context& ctx, const std::shared_ptr<GrepCodeRequest>& q) const {
    auto resp = std::make_shared<GrepCodeResponse>();
    if (!q) return resp;
    if (q->Regex.empty()) return base::Fail(base::Error("regex cannot be empty"));
    struct stat st {};
    if (::stat(workspacePath.c_str(), &st) != 0 && errno == ENOENT) {
      return base::Fail(base::Errorf("path does not exist: {}", workspacePath));
    }
    RE2::Options reOpts;
    reOpts.set_log_errors(false);
    RE2 re(q->Regex, reOpts);
    if (!re.ok()) return base::Fail(base::Errorf("invalid regex pattern: {}", re.error()));
    const std::string& include = q->IncludePattern;
    const bool includeValid = include.empty() || ::kemor::util::ignore::ValidGlobPattern(include);
    const size_t cap = static_cast<size_t>(maxResultCount);
    auto matches = [&re](std::string_view line) { return RE2::PartialMatch(line, re); };

    auto walked = WalkTree(ctx, workspacePath, [&](const WalkEntry& e) -> WalkStep {
      if (e.err) {
        if (e.permissionDenied) {
          log::Errorf("Skipping no permission file={}, err={}", e.path, e.err->String());
          return WalkStep::Skip();
        }
        return WalkStep::Fail(*e.err);
      }
      if (e.name.size() > 1 && e.name[0] == '.') return WalkStep::Skip();
      if (e.IsDir()) return WalkStep::Continue();
      // Without an include pattern the binary test is the first read of the search itself.
      if (!include.empty() && LooksBinary(e.path)) return WalkStep::Continue();
      if (resp->Lines.size() >= cap) return WalkStep::StopAll();
      if (!include.empty()) {
        auto rel = RelativeTo(workspacePath, e.path);
        if (!rel) return WalkStep::Fail(rel.error());
        if (!includeValid) return WalkStep::Fail(base::Error("invalid include pattern: syntax error in pattern"));
        if (!::kemor::util::ignore::GlobMatchPath(include, *rel) && !::kemor::util::ignore::GlobMatchPath(include, e.name)) {
          return WalkStep::Continue();
        }
      }
      bool binary = false;
      auto found = ScanLines(e.path, matches, &binary);
      if (!found || binary) return WalkStep::Continue();
      for (auto& m : *found) {
        if (resp->Lines.size() >= cap) break;
        resp->Lines.push_back(LineItem{e.path, e.name, m.lineNum, std::move(m.content)});
      }
      return resp->Lines.size() >= cap ? WalkStep::StopAll() : WalkStep::Continue();
    });
    if (!walked) return base::Fail(base::Errorf("error walking directory: {}", walked.error().String()));
    return resp;
  }
};

std::string GrepCodeText(const GrepCodeResponse& r, int cap) {
  std::string text = fmt::format("Found {} matches.\n", r.Lines.size());
  if (r.Lines.empty()) return text + "No matches found.";
  for (const auto& l : r.Lines) {
    fmt::format_to(std::back_inserter(text), "{}:L{}: {}\n", l.Path, l.Line, l.Content);
  }
  if (r.Lines.size() >= static_cast<size_t>(cap)) {
    fmt::format_to(std::back_inserter(text),
                   "\nNote: Results limited to {} matches. Use more specific patterns or file filters to narrow down "
                   "the search.",
                   cap);
  }
  return text;
}

}  // namespace

base::Result<std::vector<Match>> SearchLines(const std::string& path, const std::function<bool(std::string_view)>& matches) {
  return ScanLines(path, matches, nullptr);
}

namespace {

base::Result<std::vector<Match>> ScanLines(const std::string& path, const std::function<bool(std::string_view)>& matches,
                                           bool* binary) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  std::vector<Match> out;
  std::string buf;
  buf.resize(kMaxLineBytes);
  size_t have = 0;  // bytes of buf in use, starting with the current line
  int64_t lineNum = 0;
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (matches(line)) out.push_back(Match{lineNum, std::string(line)});
    ++lineNum;
  };
  bool eof = false;
  while (!eof) {
    size_t n = std::fread(buf.data() + have, 1, buf.size() - have, f);
    if (n == 0) {
      if (std::ferror(f)) {
        std::fclose(f);
        return base::Fail(base::Errorf("read {}: {}", path, std::strerror(errno)));
      }
      eof = true;
    }
    if (binary != nullptr && lineNum == 0 && have == 0 &&
        std::memchr(buf.data(), '\0', std::min(n, kBinaryProbeBytes)) != nullptr) {
      *binary = true;
      std::fclose(f);
      return out;
    }
    size_t scanFrom = have;
    have += n;
    size_t start = 0;
    while (true) {
      const void* nl = std::memchr(buf.data() + scanFrom, '\n', have - scanFrom);
      if (nl == nullptr) break;
      size_t end = static_cast<const char*>(nl) - buf.data();
      emit(std::string_view(buf.data() + start, end - start));
      start = scanFrom = end + 1;
    }
    if (eof) {
      if (have > start) emit(std::string_view(buf.data() + start, have - start));
      break;
    }
    // Keep the unfinished line at the front; a full buffer without a line end is a line too long.
    if (start == 0 && have == buf.size()) {
      std::fclose(f);
      return base::Fail(base::Errorf("read {}: token too long", path));
    }
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, have - start);
      have -= start;
    }
  }
  std::fclose(f);
  return out;
}

}  // namespace

base::Result<std::shared_ptr<InvokableTool>> NewGrepCodeTool(const std::shared_ptr<GrepCodeConfig>& config) {
  auto t = std::make_shared<GrepCodeTool>();
  t->workspacePath = config->WorkspacePath;
  t->maxResultCount = config->MaxResultCount > 0 ? config->MaxResultCount : kDefaultGrepCodeCap;
  auto info = std::make_shared<ToolInfo>();
  info->Name = "grep_code";
  info->Description = fmt::format(
      "Search file contents using regular expressions in the workspace. To avoid overwhelming output, the results are "
      "capped at {} matches.\n",
      t->maxResultCount);
  auto params = std::make_shared<definition::Schema>();
  params->Type = "object";
  params->Properties["regex"] = {.Type = "string", .Description = "Regular expression pattern to search for"};
  params->Properties["include_pattern"] = {
      .Type = "string",
      .Description = "Glob pattern for files to include (e.g. '*.ts' for TypeScript files). This pattern can be applied "
                     "to the relative path or file name of files within the workspace."};
  params->Properties["explanation"] = {
      .Type = "string", .Description = config->ExplanationDesc.empty() ? kDefaultExplanationDesc : config->ExplanationDesc};
  params->Required = {"regex"};
  info->Parameters = std::move(params);
  InvokeFunc<GrepCodeRequest, GrepCodeResponse> fn = [t](const base::Context& ctx, std::shared_ptr<GrepCodeRequest> q) {
    return t->Search(ctx, q);
  };
  OutputConverter convert = [cap = t->maxResultCount](const base::Context&,
                                                      const std::any& out) -> base::Result<std::shared_ptr<ToolOutput>> {
    const auto* r = std::any_cast<std::shared_ptr<GrepCodeResponse>>(&out);
    if (r == nullptr || *r == nullptr) {
      return base::Fail(base::Errorf("expected *GrepCodeResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    auto o = std::make_shared<ToolOutput>();
    o->Content = GrepCodeText(**r, cap);
    o->RawData = *r;
    return o;
  };
  return NewInvokableTool<GrepCodeRequest, GrepCodeResponse>(std::move(info), std::move(fn), WithOutputConverter(std::move(convert)));
}

}  // namespace kemor::agent_graph::tool::file
