#include "chat/agents/tool/apply/eval_capture.h"

#include <nlohmann/json.hpp>

#include "chat/agents/tool/apply/search_replace.h"
#include "chat/agents/tool/common/step_capture.h"
#include "definition/working_space_records.h"

namespace kemor::chat::agents::tool::apply {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;

void RegisterEvalFunc() {
  common::RegisterStepCapture(
      "search_replace",
      [](const std::any& request) -> std::optional<eval::Json> {
        const auto* r = std::any_cast<std::shared_ptr<SearchReplaceRequest>>(&request);
        if (r == nullptr || *r == nullptr) return std::nullopt;
        const auto& req = **r;
        // The start-line hints are not part of the recorded input.
        eval::SearchReplaceInput in{req.FilePath, {}, req.Language, req.Explanation};
        for (const auto& c : req.ReplacementChunks) {
          in.ReplacementChunks.push_back({c.TargetContent, c.ReplacementContent, c.ReplaceAll});
        }
        eval::Json j;
        to_json(j, in);
        return j;
      },
      [](const std::any& raw) -> std::optional<std::vector<eval::FormatChunk>> {
        const auto* p = std::any_cast<std::shared_ptr<EditFileResponse>>(&raw);
        if (p == nullptr || *p == nullptr) return std::nullopt;
        const auto& resp = **p;
        const std::string diff = resp.DiffApplyGenerateFinish ? resp.DiffApplyGenerateFinish->diffText : "";
        return std::vector<eval::FormatChunk>{{resp.FilePath, diff, 0, 0, 0}};
      });
}

}  // namespace kemor::chat::agents::tool::apply
