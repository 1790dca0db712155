#include "context-search-engine/pkg/eval_metrics/metrics.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "context-search-engine/pkg/eval_metrics/eval_mode.h"
#include "util/record_io.h"

namespace kemor::context_search_engine::pkg::eval_metrics {

KEMOR_RECORD_JSON(FormatChunk)
KEMOR_RECORD_JSON(ReplacementChunk)
KEMOR_RECORD_JSON(SearchReplaceInput)

namespace {

using StepValues = std::map<std::string, Json>;
using CallSteps = std::map<std::string, StepValues>;

struct MetricsStore {
  std::shared_mutex mu;
  std::map<std::string, CallSteps> calls;
};

MetricsStore& Metrics() {
  static auto* store = new MetricsStore();
  return *store;
}

}  // namespace

void AddStepData(const std::string& toolCallId, const std::string& stepName, const std::string& valueName, Json value) {
  if (!IsEvalMode() || toolCallId.empty()) return;
  auto& m = Metrics();
  std::unique_lock l(m.mu);
  m.calls[toolCallId][stepName].insert_or_assign(valueName, std::move(value));
}

std::optional<Json> GetStepData(const std::string& toolCallId, const std::string& stepName,
                                const std::string& valueName) {
  auto& m = Metrics();
  std::shared_lock l(m.mu);
  auto call = m.calls.find(toolCallId);
  if (call == m.calls.end()) return std::nullopt;
  auto step = call->second.find(stepName);
  if (step == call->second.end()) return std::nullopt;
  auto v = step->second.find(valueName);
  if (v == step->second.end()) return std::nullopt;
  return v->second;
}

Json GetCallMetrics(const std::string& toolCallId) {
  auto& m = Metrics();
  std::shared_lock l(m.mu);
  Json out = Json::object();
  auto call = m.calls.find(toolCallId);
  if (call == m.calls.end()) return out;
  for (const auto& [step, values] : call->second) {
    Json& s = out[step] = Json::object();
    for (const auto& [name, value] : values) s[name] = value;
  }
  return out;
}

}  // namespace kemor::context_search_engine::pkg::eval_metrics
