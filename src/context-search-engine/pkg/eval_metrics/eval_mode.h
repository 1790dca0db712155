#pragma once
// The evaluation-mode switch of the search engine's metrics, read once from TAVISH_CLIENT_EVALUATION_MODE
// as a boolean ("1", "t", "T", "TRUE", "true", "True" turn it on; any other value leaves it off).
#include <string_view>

namespace kemor::context_search_engine::pkg::eval_metrics {

// The switch, read from the environment on the first call.
bool IsEvalMode();

// The value the environment text gives the switch.
bool ParseEvalMode(const char* value);

// Replaces the switch for the rest of the process (tests).
void SetEvalModeForTest(bool on);

}  // namespace kemor::context_search_engine::pkg::eval_metrics
