#pragma once
// Trace ids that tie together the log lines of one request.

#include <optional>
#include <string>

#include "base/context.h"

namespace kemor::core::trace {

// (trace id, true) when the context carries one.
std::pair<std::string, bool> GetTraceId(const base::Context& ctx);
// A new random UUID (36 characters).
std::string NewTraceId();
base::Context WithTraceId(const base::Context& ctx, std::string traceId);
// traceId + "_" + a random non-negative integer.
std::string NewSubTraceId(const std::string& traceId);
// A sub-trace id of the context's trace id when it is non-empty, else a new trace id.
std::string NewSubTraceIdFromContext(const base::Context& ctx);

}  // namespace kemor::core::trace
