#include "chat/agents/tool/memory/eval_capture.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "base/clock.h"
#include "chat/agents/tool/common/capture.h"
#include "chat/agents/tool/memory/memory_tools.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"
#include "context-search-engine/pkg/eval_metrics/metrics.h"

namespace kemor::chat::agents::tool::memory {
namespace {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;
constexpr const char* kSearchMemoryStep = "search_memory";

const std::string* SearchMemoryCallId(const kit::ToolInput& input) {
  auto it = input.Extra.find("tool_call_id");
  if (it == input.Extra.end()) return nullptr;
  const auto* id = std::any_cast<std::string>(&it->second);
  return id != nullptr && !id->empty() ? id : nullptr;
}

}  // namespace

void RegisterEvalFunc() {
  if (!eval::IsEvalMode()) return;
  common::RegisterCaptureInputFunc(kSearchMemoryStep, [](const std::any& request, const std::shared_ptr<kit::ToolInput>& in) {
    const std::string* id = SearchMemoryCallId(*in);
    if (id == nullptr) return;
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_success", false);
    const auto* args = std::any_cast<std::shared_ptr<agent_graph::definition::JsonMap>>(&request);
    eval::Json input = eval::Json::object();
    if (args != nullptr && *args != nullptr) {
      for (const auto& [k, v] : **args) input[k] = eval::Json::parse(v.dump());
    }
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_input", std::move(input));
  });
  common::RegisterCaptureOutputFunc(kSearchMemoryStep, [](const std::shared_ptr<kit::ToolInput>& in,
                                                          const std::shared_ptr<kit::ToolOutput>& out) {
    const std::string* id = SearchMemoryCallId(*in);
    if (id == nullptr) return;
    const auto* resp = std::any_cast<std::shared_ptr<SearchMemoryResponse>>(&out->RawData);
    if (resp == nullptr || *resp == nullptr) return;
    auto start = in->Extra.find(common::kCaptureStartTimeKey);
    const auto* startTime = start == in->Extra.end() ? nullptr : std::any_cast<base::TimePoint>(&start->second);
    if (startTime == nullptr) return;
    const size_t bytes = out->Content.size();
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_token_cost", static_cast<int64_t>(bytes <= 3 ? 1 : bytes / 3));
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_time_cost",
                      std::chrono::duration<double>(base::Now() - *startTime).count());
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_output_string", out->Content);
    eval::Json chunks = eval::Json::array();
    int rank = 0;
    for (const auto& m : (*resp)->Memories) {
      chunks.push_back({{"keywords", m.Keywords}, {"title", m.Title}, {"content", m.Content}, {"rank", rank++}});
    }
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_format_output", std::move(chunks));
    eval::AddStepData(*id, kSearchMemoryStep, "search_memory_success", true);
  });
}

}  // namespace kemor::chat::agents::tool::memory
