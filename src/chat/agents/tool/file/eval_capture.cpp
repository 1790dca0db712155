#include "chat/agents/tool/file/eval_capture.h"

#include <nlohmann/json.hpp>

#include "chat/agents/tool/common/step_capture.h"
#include "chat/agents/tool/file/grep_code_types.h"
#include "chat/agents/tool/file/list_dir.h"
#include "chat/agents/tool/file/search_file.h"

namespace kemor::chat::agents::tool::file {
namespace {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;
using Chunks = std::vector<eval::FormatChunk>;

// The JSON of a request held as std::shared_ptr<R>; none for another kind.
template <class R>
std::optional<eval::Json> FileRequestJson(const std::any& request) {
  const auto* r = std::any_cast<std::shared_ptr<R>>(&request);
  if (r == nullptr || *r == nullptr) return std::nullopt;
  eval::Json j;
  to_json(j, **r);
  return j;
}

template <class P>
const P* FileResponse(const std::any& raw) {
  const auto* p = std::any_cast<std::shared_ptr<P>>(&raw);
  return p == nullptr ? nullptr : p->get();
}

}  // namespace

void RegisterEvalFunc() {
  common::RegisterStepCapture(
      "grep_code",
      [](const std::any& request) {
        if (auto j = FileRequestJson<GrepCodeRequestV2>(request)) return j;
        return FileRequestJson<GrepCodeRequest>(request);
      },
      [](const std::any& raw) -> std::optional<Chunks> {
        const auto* resp = FileResponse<GrepCodeResponse>(raw);
        if (resp == nullptr) return std::nullopt;
        Chunks out;
        for (const auto& item : resp->Lines) {
          const auto line = static_cast<uint32_t>(item.Line);
          out.push_back({item.Path, item.Content, line, line, static_cast<int>(out.size())});
        }
        return out;
      });
  common::RegisterStepCapture("list_dir", FileRequestJson<ListDirRequest>, [](const std::any& raw) -> std::optional<Chunks> {
    const auto* resp = FileResponse<ListDirResponse>(raw);
    if (resp == nullptr) return std::nullopt;
    Chunks out;
    for (const auto& f : resp->Files) out.push_back({f.Path, "", 0, 0, static_cast<int>(out.size())});
    return out;
  });
  common::RegisterStepCapture(
      "search_file", FileRequestJson<SearchFileRequest>, [](const std::any& raw) -> std::optional<Chunks> {
        const auto* resp = FileResponse<SearchFileResponse>(raw);
        if (resp == nullptr) return std::nullopt;
        Chunks out;
        for (const auto& f : resp->Files) out.push_back({f.Path, "", 0, 0, static_cast<int>(out.size())});
        return out;
      });
}

}  // namespace kemor::chat::agents::tool::file
