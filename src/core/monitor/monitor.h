#pragma once
// Call monitoring: each served method call becomes a "stable_api_monitor" event, and a failed call
// also a digest line in the log.

#include <any>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/telemetry/standin_deps.h"

namespace kemor::core::monitor {

using ZarnError = telemetry::deps::Error;

struct ApiMonitorData {
  std::string RequestId;
  bool Success = false;
  std::optional<ZarnError> Error;
  std::optional<nlohmann::json> Extra;  // an object
};

struct ApiDigestLogInfo {
  std::string requestId;
  std::string method;
  bool isSuccess = false;
  int64_t duration = -1;
  std::optional<ZarnError> err;
  std::string zarnVersion;
  std::string pluginVersion;
  std::string ideType;
  std::optional<nlohmann::json> extra;
  std::string String() const;
};

// Monitors one call in a task of its own and returns at once.
void Report(const base::Context& ctx, const std::string& method, ApiMonitorData data, base::TimePoint start);
// The same work on the calling thread (what Report's task runs).
void ReportNow(const base::Context& ctx, const std::string& method, const ApiMonitorData& data, base::TimePoint start);

// The record of a crashed handler: code 10501, the crash text and the stack.
ApiMonitorData DefaultPanicMonitorData(const base::Context& ctx, const std::string& method, const nlohmann::json* request,
                                       const std::exception_ptr& crash, const std::string& stack);
ApiMonitorData DefaultApiMonitorWithRequestId(const base::Context& ctx, const std::string& method, const nlohmann::json* request,
                                              const nlohmann::json* response, const std::optional<base::Error>& err,
                                              const std::exception_ptr& crash, const std::string& stack);
// The string "requestId" of a request object, or empty.
std::string RequestIdOf(const nlohmann::json* request);

// Reports a "chat/finish" whose status is not 200 (param holds a ChatFinish).
void ReportChatFinishError(const std::string& method, const base::Context& ctx, const std::any* param);

}  // namespace kemor::core::monitor
