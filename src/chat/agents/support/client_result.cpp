#include "chat/agents/support/client_result.h"

#include <memory>
#include <set>
#include <vector>

#include "chat/agents/coder/common/tool_client_results.h"
#include "chat/agents/tool/agent/agent_response.h"
#include "chat/agents/tool/apply/edit_common.h"
#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/ide/problems.h"
#include "chat/agents/tool/ide/terminal.h"
#include "chat/agents/tool/memory/memory_tools.h"
#include "chat/agents/tool/plan/plan_tools.h"
#include "chat/agents/tool/task/task_tools.h"
#include "chat/chains/common/error_message.h"
#include "core/errors/errors.h"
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
namespace apply = ::kemor::chat::agents::tool::apply;
namespace ide = ::kemor::chat::agents::tool::ide;
namespace mem = ::kemor::chat::agents::tool::memory;
namespace plan = ::kemor::chat::agents::tool::plan;
namespace team = ::kemor::chat::agents::tool::task;
namespace subagent = ::kemor::chat::agents::tool::agent;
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

cc::ToolEditFileResult EditResult(const base::Context& ctx, const apply::EditFileResponse& r) {
  cc::ToolEditFileResult e;
  e.Language = r.Language;
  e.Path = r.FilePath;
  e.FileStatus = r.FileStatus;
  e.LengthLimit = r.LengthLimit;
  e.AppendMode = r.AppendMode;
  if (r.ApplyResult) e.FileId = r.ApplyResult->workingSpaceFileId;
  if (r.DiffApplyGenerateFinish) {
    e.DiffInfo = r.DiffApplyGenerateFinish->diffInfo;
    e.LastDiffInfo = r.DiffApplyGenerateFinish->lastDiffInfo;
    e.Mode = r.DiffApplyGenerateFinish->mode;
  }
  if (!r.Message.empty()) {
    e.Message = r.Message;
    e.MessageCode = r.MessageCode;
  } else if (r.ErrorCode != 0) {
    const std::string code = std::to_string(r.ErrorCode);
    e.Message = chains::common::GetErrorMessage(ctx, code);
    e.MessageCode = core::errors::GetFullErrorCode(std::string_view(code));
  }
  return e;
}

template <class Response>
Json TasksResult(const Response& r) {
  definition::ToolTasksResult t;
  for (const auto& i : r.Results) t.results.push_back(definition::AddOrUpdateResult{i.ID, i.Success, i.Message, i.Action});
  t.detailPlan = definition::DetailPlan{r.DetailPlan.TaskTreeJson, r.DetailPlan.MarkdownContent};
  return ClientList(std::vector<definition::ToolTasksResult>{t});
}

template <class Task>
std::optional<Json> TeamTask(const Task& task) {
  if (task.ID.empty()) return std::nullopt;
  definition::TeamTaskDetail d{task.ID, task.Subject, task.Status, task.Owner, task.BlockedBy};
  definition::TeamTaskInfo info;
  info.taskList.push_back(std::move(d));
  Json out = info;
  // A task blocked by nothing shows an empty list.
  for (auto& t : out["taskList"]) {
    if (!t["blockedBy"].is_array()) t["blockedBy"] = Json::array();
  }
  return out;
}

std::optional<Json> ShapeRaw(const base::Context& ctx, const std::string& toolName, const std::any& raw) {
  if (const auto* t = ShapedAs<ide::RunInTerminalResponse>(raw)) {
    return ClientList(std::vector<cc::ToolRunInTerminalResult>{{t->TerminalId, t->Content, t->ExitCode}});
  }
  if (const auto* e = ShapedAs<apply::EditFileResponse>(raw)) {
    return ClientList(std::vector<cc::ToolEditFileResult>{EditResult(ctx, *e)});
  }
  if (const auto* m = ShapedAs<mem::CreateMemoryResponse>(raw)) {
    std::vector<cc::ToolMemoryResult> out;
    if (!m->Memory.ID.empty()) out.push_back({m->Memory.ID, m->Memory.Title, m->Memory.Category});
    return ClientList(out);
  }
  if (const auto* m = ShapedAs<mem::SearchMemoryResponse>(raw)) {
    std::vector<cc::ToolSearchMemoryResult> out;
    for (const auto& r : m->Memories) out.push_back({r.ID, r.Title});
    return ClientList(out);
  }
  if (const auto* p = ShapedAs<ide::GetProblemsResponse>(raw)) {
    std::vector<cc::ToolGetProblemsResult> out;
    for (const auto& i : p->Problems) {
      cc::ToolGetProblemsResult g;
      g.FileName = BaseName(i.filePath);
      g.Path = i.filePath;
      g.Severity = i.severity;
      g.Message = i.message;
      g.Range = {{i.range.start.line, i.range.start.character}, {i.range.end.line, i.range.end.character}};
      out.push_back(std::move(g));
    }
    return ClientList(out);
  }
  if (const auto* a = ShapedAs<plan::AddTasksResponse>(raw)) return TasksResult(*a);
  if (const auto* u = ShapedAs<plan::UpdateTasksResponse>(raw)) return TasksResult(*u);
  if (const auto* w = ShapedAs<plan::TodoWriteResponse>(raw)) return TasksResult(*w);
  if (const auto* c = ShapedAs<team::TaskCreateResponse>(raw)) return TeamTask(c->Task_);
  if (const auto* u = ShapedAs<team::TaskUpdateResponse>(raw)) return TeamTask(u->Task_);
  if (const auto* a = ShapedAs<subagent::AgentToolResponse>(raw)) {
    return Json::array({Json{{"type", "text"}, {"text", a->Content}}});
  }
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
    return ShapeRaw(ctx, toolName, rawData);
  } catch (const std::exception& e) {
    common::logging::FromContext(ctx).Errorf("Error occurred: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace kemor::chat::agents::support
