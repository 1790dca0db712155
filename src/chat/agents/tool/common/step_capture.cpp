#include "chat/agents/tool/common/step_capture.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "base/clock.h"
#include "chat/agents/tool/common/capture.h"
#include "context-search-engine/pkg/eval_metrics/eval_mode.h"
#include "tokenizer/counters.h"

namespace kemor::chat::agents::tool::common {
namespace {

namespace eval = ::kemor::context_search_engine::pkg::eval_metrics;

// The call id of an input, when it is a text.
const std::string* StepCallId(const kit::ToolInput& input) {
  auto it = input.Extra.find("tool_call_id");
  return it == input.Extra.end() ? nullptr : std::any_cast<std::string>(&it->second);
}

}  // namespace

void RegisterStepCapture(const std::string& toolName, StepInputFunc input, StepChunksFunc chunks) {
  if (!eval::IsEvalMode()) return;
  RegisterCaptureInputFunc(toolName, [toolName, input = std::move(input)](
                                         const std::any& request, const std::shared_ptr<kit::ToolInput>& in) {
    const std::string* id = StepCallId(*in);
    if (id == nullptr) return;
    eval::AddStepData(*id, toolName, toolName + "_success", false);
    if (auto value = input(request)) eval::AddStepData(*id, toolName, toolName + "_input", std::move(*value));
  });
  RegisterCaptureOutputFunc(toolName, [toolName, chunks = std::move(chunks)](
                                          const std::shared_ptr<kit::ToolInput>& in,
                                          const std::shared_ptr<kit::ToolOutput>& out) {
    const std::string* id = StepCallId(*in);
    if (id == nullptr) return;
    auto formatted = chunks(out->RawData);
    if (!formatted) return;
    auto start = in->Extra.find(kCaptureStartTimeKey);
    const auto* startTime = start == in->Extra.end() ? nullptr : std::any_cast<base::TimePoint>(&start->second);
    if (startTime == nullptr) return;
    const double seconds = std::chrono::duration<double>(base::Now() - *startTime).count();
    eval::AddStepData(*id, toolName, toolName + "_token_cost",
                      ::kemor::tokenizer::GetTokenCountWithSimpleAsciiTokenizer(out->Content));
    eval::AddStepData(*id, toolName, toolName + "_time_cost", seconds);
    eval::Json list = eval::Json::array();
    for (const auto& c : *formatted) {
      eval::Json j;
      to_json(j, c);
      list.push_back(std::move(j));
    }
    eval::AddStepData(*id, toolName, toolName + "_format_output", std::move(list));
    eval::AddStepData(*id, toolName, toolName + "_output_string", out->Content);
    eval::AddStepData(*id, toolName, toolName + "_success", true);
  });
}

}  // namespace kemor::chat::agents::tool::common
