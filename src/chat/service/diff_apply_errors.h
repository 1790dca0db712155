#pragma once
// DiffApplyErrorMap: request id -> the cause of an unexpected failure inside a local apply. The local
// apply stores into it; the finish of the remote diff apply takes the entry out and falls back to a full
// apply. Safe for concurrent use.

#include <string>

#include "util/collection/synchronized_map.h"

namespace kemor::chat::service {

using DiffApplyErrors = ::kemor::util::collection::SynchronizedMap<std::string, std::string>;

// The process-wide map.
DiffApplyErrors& DiffApplyErrorMap();

// Test hook: when set, the local applies call it as they start; what it throws is handled as an unexpected
// failure of the apply. Null (the default) does nothing.
void SetLocalApplyProbeForTest(void (*probe)());
void RunLocalApplyProbe();

}  // namespace kemor::chat::service
