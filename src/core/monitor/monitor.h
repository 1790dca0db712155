#pragma once
// Call monitoring: each served method call becomes a "stable_api_monitor" event, and a failed call
// also a digest line in the log.

#include <nlohmann/json.hpp>

#include <any>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/errors/errors.h"

namespace kemor::core::monitor {

using Json = nlohmann::ordered_json;

struct ApiMonitorData {
  std::string RequestId;
  bool Success = false;
  errors::ErrorPtr Error;
  std::optional<Json> Extra;  // an object
};

// Builds the monitor record of one served call from (context, method, parameters, result, error, caught
// crash, stack text); none when the call is not monitored. Parameters and result may be null pointers.
using DataTransformer = std::function<std::optional<ApiMonitorData>(
    const base::Context& ctx, const std::string& method, const Json* params, const Json* result,
    const std::optional<base::Error>& err, const std::exception_ptr& crash, const std::string& stack)>;

struct ApiDigestLogInfo {
  std::string requestId;
  std::string method;
  bool isSuccess = false;
  int64_t duration = -1;
  errors::ErrorPtr err;
  std::string zarnVersion;
  std::string pluginVersion;
  std::string ideType;
  std::optional<Json> extra;
  std::string String() const;
};

// Monitors one call in a task of its own and returns at once.
void Report(const base::Context& ctx, const std::string& method, ApiMonitorData data, base::TimePoint start);
// The same work on the calling thread (what Report's task runs).
void ReportNow(const base::Context& ctx, const std::string& method, const ApiMonitorData& data, base::TimePoint start);

// The record of a crashed handler: code 10501, the crash text and the stack.
ApiMonitorData DefaultPanicMonitorData(const base::Context& ctx, const std::string& method, const Json* request,
                                       const std::exception_ptr& crash, const std::string& stack);
// A DataTransformer: the request's id, success when there is no error, the error as a unified error.
ApiMonitorData DefaultApiMonitorWithRequestId(const base::Context& ctx, const std::string& method, const Json* request,
                                              const Json* response, const std::optional<base::Error>& err,
                                              const std::exception_ptr& crash, const std::string& stack);
// The string "requestId" of a request object (the key matched as records read it), or empty.
std::string RequestIdOf(const Json* request);

// Reports a "chat/finish" whose status is not 200 (param holds a definition::ChatFinish).
void ReportChatFinishError(const std::string& method, const base::Context& ctx, const std::any* param);

}  // namespace kemor::core::monitor
