#pragma once
// Small time helpers on the process clock.

#include <cstdint>
#include <string>

#include "base/clock.h"

namespace kemor::base {

// Time passed since start on the process clock.
inline Duration Since(TimePoint start) { return std::chrono::duration_cast<Duration>(Now() - start); }

// Whole milliseconds (truncated).
inline int64_t Milliseconds(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Seconds as a floating-point number.
inline double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Human form as Go prints durations: "0s", "150ms", "1.5s", "2m3s", "1h0m0.25s", "-3µs".
std::string FormatDuration(Duration d);

}  // namespace kemor::base
