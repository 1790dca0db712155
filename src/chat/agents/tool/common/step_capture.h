#pragma once
// The step record of a tool's calls in evaluation mode, kept in the metrics store under the call's
// "tool_call_id": the input capture stores "<tool>_success" false and "<tool>_input"; the output capture
// stores "<tool>_token_cost", "<tool>_time_cost", "<tool>_format_output", "<tool>_output_string" and
// last "<tool>_success" true.
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context-search-engine/pkg/eval_metrics/metrics.h"

namespace kemor::chat::agents::tool::common {

// The "<tool>_input" value of a parsed request; none leaves the input out (success false is still stored).
using StepInputFunc = std::function<std::optional<::kemor::context_search_engine::pkg::eval_metrics::Json>(
    const std::any& request)>;
// The format chunks of an output's raw data; none when the raw data is not the tool's response record.
using StepChunksFunc = std::function<std::optional<std::vector<::kemor::context_search_engine::pkg::eval_metrics::FormatChunk>>(
    const std::any& rawData)>;

// In evaluation mode, registers the step record's input and output captures under the tool's name;
// outside it does nothing.
void RegisterStepCapture(const std::string& toolName, StepInputFunc input, StepChunksFunc chunks);

}  // namespace kemor::chat::agents::tool::common
