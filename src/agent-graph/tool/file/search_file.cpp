#include <fmt/format.h>

#include "agent-graph/definition/message.h"
#include "agent-graph/log/log.h"
#include "agent-graph/tool/file/file.h"
#include "agent-graph/tool/file/walk.h"
#include "util/ignore/glob.h"
#include "util/record_io.h"

namespace kemor::agent_graph::tool::file {

KEMOR_RECORD_JSON(SearchFileRequest)
KEMOR_RECORD_JSON(FileItem)
KEMOR_RECORD_JSON(SearchFileResponse)

namespace {

struct FileSearcher {
  std::string workspacePath;
  int maxResultCount = kDefaultSearchFileCap;

  Reply<SearchFileResponse> Search(const base::Context& ctx, const std::shared_ptr<SearchFileRequest>& q) const {
    auto resp = std::make_shared<SearchFileResponse>();
    if (!q) return resp;
    if (q->Query.empty()) return definition::NewToolError(definition::kToolErrInvalidParameter, "query cannot be empty");
    const size_t cap = static_cast<size_t>(maxResultCount);
    auto walked = WalkTree(ctx, workspacePath, [&](const WalkEntry& e) -> WalkStep {
      if (e.err) {
        if (e.permissionDenied) {
          log::Errorf("Skipping no permission file={}, err={}", e.path, e.err->String());
          return WalkStep::Skip();
        }
        return WalkStep::Fail(*e.err);
      }
      if (e.IsDir()) return e.name.starts_with('.') ? WalkStep::Skip() : WalkStep::Continue();
      if (resp->Files.size() >= cap) return WalkStep::StopAll();
      if (e.name.starts_with('.')) return WalkStep::Continue();
      auto rel = RelativeTo(workspacePath, e.path);
      const std::string& relPath = rel ? *rel : e.path;
      if (::kemor::util::ignore::GlobMatchPath(q->Query, e.name) || ::kemor::util::ignore::GlobMatchPath(q->Query, relPath)) {
        resp->Files.push_back(FileItem{e.path, e.name});
      }
      return WalkStep::Continue();
    });
    if (!walked) return base::Fail(walked.error());
    return resp;
  }
};

}  // namespace

base::Result<std::shared_ptr<InvokableTool>> NewSearchFileTool(const std::shared_ptr<SearchFileConfig>& config) {
  auto t = std::make_shared<FileSearcher>();
  t->workspacePath = config->WorkspacePath;
  t->maxResultCount = config->MaxResultCount > 0 ? config->MaxResultCount : kDefaultSearchFileCap;
  auto info = std::make_shared<ToolInfo>();
  info->Name = "search_file";
  info->Description = fmt::format(
      "Search for files by glob pattern (such as *.go or config/*.json) in workspace. \nONLY supports glob patterns, NOT "
      "regex. This only returns the paths of matching files. Limited to {} results. \nMake your query more specific if "
      "need to filter results further.\n",
      t->maxResultCount);
  auto params = std::make_shared<definition::Schema>();
  params->Type = "object";
  params->Properties["query"] = {
      .Type = "string",
      .Description = "Search for files with names or paths matching this glob pattern. ONLY supports glob patterns "
                     "(like *.go, file?.txt), NOT regex. Examples: *.js, src/*.go, docs/README.*"};
  params->Properties["explanation"] = {
      .Type = "string", .Description = config->ExplanationDesc.empty() ? kDefaultExplanationDesc : config->ExplanationDesc};
  params->Required = {"query"};
  info->Parameters = std::move(params);
  InvokeFunc<SearchFileRequest, SearchFileResponse> fn = [t](const base::Context& ctx, std::shared_ptr<SearchFileRequest> q) {
    return t->Search(ctx, q);
  };
  OutputConverter convert = [](const base::Context&, const std::any& out) -> base::Result<std::shared_ptr<ToolOutput>> {
    const auto* r = std::any_cast<std::shared_ptr<SearchFileResponse>>(&out);
    if (r == nullptr || *r == nullptr) {
      return base::Fail(base::Errorf("expected *FileSearchResponse, got {}", out.has_value() ? out.type().name() : "<nil>"));
    }
    std::string text = fmt::format("Found {} files matching your query.\n", (*r)->Files.size());
    for (const auto& f : (*r)->Files) {
      fmt::format_to(std::back_inserter(text), "{}\n", f.Path);
    }
    auto o = std::make_shared<ToolOutput>();
    o->Content = std::move(text);
    o->RawData = *r;
    return o;
  };
  return NewInvokableTool<SearchFileRequest, SearchFileResponse>(std::move(info), std::move(fn),
                                                                 WithOutputConverter(std::move(convert)));
}

}  // namespace kemor::agent_graph::tool::file
