#include "chat/agents/support/client_result.h"

#include <memory>
#include <set>
#include <vector>

#include "chat/agents/coder/common/tool_client_results.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/file/grep_code_types.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/search_file.h"
#include "codebase/tool_result.h"
#include "common/logging/logging.h"

namespace kemor::chat::agents::support {

namespace {

namespace cc = ::kemor::chat::agents::coder::common;
namespace file = ::kemor::chat::agents::tool::file;
namespace cbtool = ::kemor::chat::agents::tool::codebase;
using Json = ::kemor::definition::Json;

template <class T>
const T* ShapedAs(const std::any& raw) {
  const auto* p = std::any_cast<std::shared_ptr<T>>(&raw);
  return p ? p->get() : nullptr;
}

std::string BaseName(const std::string& path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

template <class T>
Json ClientList(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(i);
  return out;
}

Json SemanticHits(const std::string& toolName, const codebase::SemanticSearchResult& r) {
  const uint32_t offset = (toolName == "search_symbol" || toolName == "lsp") ? 0 : 1;
  std::vector<cc::ToolFileResult> out;
  std::set<std::string> seenWiki;
  for (const auto& c : r.Documents) {
    if (c.Source == "wiki" && !seenWiki.insert(c.WikiId + "|" + c.WikiTitle + "|" + c.WikiSubtitle).second) continue;
    cc::ToolFileResult f;
    f.FileName = c.FileName;
    f.Path = c.FilePath;
    f.StartLine = c.StartLine + offset;
    f.EndLine = c.EndLine + offset;
    f.Type = c.Type == "symbol" ? "code" : c.Type;
    f.WikiId = c.WikiId;
    f.WikiTitle = c.WikiTitle;
    f.WikiSubtitle = c.WikiSubtitle;
    out.push_back(std::move(f));
  }
  return ClientList(out);
}

Json SymbolHits(const codebase::SymbolSearchResult& r) {
  std::vector<cc::ToolFileResult> out;
  for (const auto& s : r.Symbols) {
    cc::ToolFileResult f;
    f.FileName = BaseName(s.Node.Filepath);
    f.Path = s.Node.Filepath;
    f.StartLine = static_cast<uint32_t>(s.Node.StartLine);
    f.EndLine = static_cast<uint32_t>(s.Node.EndLine);
    f.Type = s.Node.NodeType;
    f.ItemName = s.Node.NodeName;
    out.push_back(std::move(f));
  }
  return ClientList(out);
}

std::optional<Json> CodebaseResult(const std::string& toolName, const codebase::CodebaseToolResult& r) {
  const std::any& inner = r.GetResult();
  if (r.GetType() == codebase::kResultTypeSemanticSearch) {
    if (const auto* s = ShapedAs<codebase::SemanticSearchResult>(inner)) return SemanticHits(toolName, *s);
  } else if (r.GetType() == codebase::kResultTypeSymbolSearch) {
    if (const auto* s = ShapedAs<codebase::SymbolSearchResult>(inner)) return SymbolHits(*s);
  }
  // Another kind: the result as it is, as far as it can be written.
  Json j = {{"type", r.Type}};
  if (!r.Error.empty()) j["error"] = r.Error;
  return j;
}

std::optional<Json> ShapeRaw(const std::string& toolName, const std::any& raw) {
  if (const auto* g = ShapedAs<file::GrepCodeResponse>(raw)) {
    std::vector<cc::ToolFileResult> out;
    for (const auto& l : g->Lines) {
      cc::ToolFileResult f;
      f.FileName = l.FileName;
      f.Path = l.Path;
      f.StartLine = static_cast<uint32_t>(l.StartLine != 0 ? l.StartLine : l.Line);
      f.EndLine = static_cast<uint32_t>(l.EndLine != 0 ? l.EndLine : l.Line);
      out.push_back(std::move(f));
    }
    return ClientList(out);
  }
  if (const auto* s = ShapedAs<file::SearchFileResponse>(raw)) {
    std::vector<cc::ToolFileResult> out;
    for (const auto& i : s->Files) {
      cc::ToolFileResult f;
      f.FileName = i.FileName;
      f.Path = i.Path;
      out.push_back(std::move(f));
    }
    return ClientList(out);
  }
  if (const auto* l = ShapedAs<file::ListDirResponse>(raw)) {
    std::vector<cc::ToolFileResult> out;
    for (const auto& i : l->Files) {
      cc::ToolFileResult f;
      f.FileName = i.FileName;
      f.Path = i.Path;
      f.Type = i.IsDirectory ? "directory" : "file";
      f.FileSize = static_cast<uint32_t>(i.Size);
      f.FileCount = static_cast<uint32_t>(i.FileCount);
      out.push_back(std::move(f));
    }
    return ClientList(out);
  }
  if (const auto* r = ShapedAs<cbtool::ReadFileResponse>(raw)) {
    cc::ToolFileResult f;
    f.FileName = BaseName(r->Path);
    f.Path = r->Path;
    f.StartLine = static_cast<uint32_t>(r->StartLine);
    f.EndLine = static_cast<uint32_t>(r->EndLine);
    f.IsEntire = r->IsEntire;
    return ClientList(std::vector<cc::ToolFileResult>{f});
  }
  if (const auto* c = ShapedAs<codebase::CodebaseToolResult>(raw)) return CodebaseResult(toolName, *c);
  return std::nullopt;
}

}  // namespace

std::optional<Json> ConvertResultForClient(const base::Context& ctx, const std::string& toolName,
                                           const std::any& rawData) {
  if (!rawData.has_value()) return std::nullopt;
  try {
    return ShapeRaw(toolName, rawData);
  } catch (const std::exception& e) {
    common::logging::FromContext(ctx).Errorf("Error occurred: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace kemor::chat::agents::support
