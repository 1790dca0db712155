#pragma once
// Evaluation-mode logs: under an evaluation harness (debug mode and TAVISH_CLIENT_EVALUATION_MODE exactly
// "true") inline-completion and next-edit events are written to the debug log as one fixed line each:
// "[evaluation-log][<type>][<request id>][<unix ms>] <JSON of the data>". Nothing is sent anywhere.

#include <map>
#include <string>

#include "base/context.h"
#include "definition/service_records.h"

namespace kemor::service::eval {

// Called for every statistics event of the editor; logs the six inline-edit and completion events
// without their "expr_features".
void ProcessGeneralStatisticsParams(const base::Context& ctx, const definition::GeneralStatisticsParams* params);

// Adds event_type, request_id and timestamp to data (a new map when null) and logs the line.
void LogNesEvent(const base::Context& ctx, const std::string& eventType, const std::string& requestId,
                 std::map<std::string, std::string>* data);

}  // namespace kemor::service::eval
