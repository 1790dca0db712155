#include "chat/agents/tool/codebase/eval_capture.h"

#include <nlohmann/json.hpp>

#include "chat/agents/tool/codebase/read_file.h"
#include "chat/agents/tool/common/step_capture.h"

namespace kemor::chat::agents::tool::codebase {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;

void RegisterEvalFunc() {
  common::RegisterStepCapture(
      "read_file",
      [](const std::any& request) -> std::optional<eval::Json> {
        const auto* r = std::any_cast<std::shared_ptr<ReadFileRequest>>(&request);
        if (r == nullptr || *r == nullptr) return std::nullopt;
        eval::Json j;
        to_json(j, **r);
        return j;
      },
      [](const std::any& raw) -> std::optional<std::vector<eval::FormatChunk>> {
        const auto* p = std::any_cast<std::shared_ptr<ReadFileResponse>>(&raw);
        if (p == nullptr || *p == nullptr) return std::nullopt;
        const auto& resp = **p;
        return std::vector<eval::FormatChunk>{{resp.Path, resp.FileContent, static_cast<uint32_t>(resp.StartLine),
                                               static_cast<uint32_t>(resp.EndLine), 0}};
      });
}

}  // namespace kemor::chat::agents::tool::codebase
