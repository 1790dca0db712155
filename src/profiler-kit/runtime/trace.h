#pragma once
// The trace stream: one line per event of a guarded task, written while a trace records.
//
//   kemor-trace 1
//   {"ts":<unix ns>,"ev":"start","id":<task>,"tid":<thread>,"scene":"<scene>"}
//   {"ts":<unix ns>,"ev":"end","id":<task>,"tid":<thread>}
//
// Ids count from 1 per recording; a task started before the recording has no lines.

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "profiler-kit/crypto/crypto.h"

namespace kemor::profiler_kit::runtime {

// Starts recording into w (kept by the caller, which closes it after StopTrace).
base::Status StartTrace(crypto::WriteCloser* w);
base::Status StopTrace();
// 0 when no trace records; costs one atomic load then.
uint64_t TraceTaskStart(std::string_view scene);
void TraceTaskEnd(uint64_t id);
// Events written by the current (or last) recording.
uint64_t TraceEvents();

}  // namespace kemor::profiler_kit::runtime
