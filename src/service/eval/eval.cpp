#include "service/eval/eval.h"

#include <nlohmann/json.hpp>

#include <array>

#include "agent-graph/log/log.h"
#include "base/clock.h"
#include "global/global.h"
#include "util/record_io.h"

namespace kemor::service::eval {
namespace {

constexpr std::array<std::string_view, 6> kEvaluatedEvents = {
    "code-inline-edit-accept",       "code-inline-edit-dispose",       "code-inline-edit-trigger",
    "code-inline-completion-accept", "code-inline-completion-dispose", "code-inline-completion-trigger"};

}  // namespace

void ProcessGeneralStatisticsParams(const base::Context& ctx, const definition::GeneralStatisticsParams* params) {
  if (!global::IsEvaluationMode()) return;
  if (!params) {
    agent_graph::log::Errorf("ProcessGeneralStatisticsParams: params is nil");
    return;
  }
  if (params->RequestId.empty()) {
    agent_graph::log::Errorf("ProcessGeneralStatisticsParams: requestId is empty, {}", util::record::Print("GeneralStatisticsParams", *params));
    return;
  }
  auto data = params->EventData;
  data.erase("expr_features");
  for (auto t : kEvaluatedEvents) {
    if (params->EventType == t) {
      LogNesEvent(ctx, params->EventType, params->RequestId, &data);
      return;
    }
  }
}

void LogNesEvent(const base::Context&, const std::string& eventType, const std::string& requestId,
                 std::map<std::string, std::string>* data) {
  if (!global::IsEvaluationMode()) return;
  std::map<std::string, std::string> own;
  auto& d = data ? *data : own;
  d["event_type"] = eventType;
  d["request_id"] = requestId;
  auto ts = std::to_string(base::UnixMillis(base::Now()));
  d["timestamp"] = ts;
  std::string text;
  try {
    text = nlohmann::json(d).dump();
  } catch (const nlohmann::json::exception&) {
    text.clear();
  }
  agent_graph::log::Debugf("[evaluation-log][{}][{}][{}] {}", eventType, requestId, ts, text);
}

}  // namespace kemor::service::eval
