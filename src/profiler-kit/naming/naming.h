#pragma once
// Profile file names: "<owner>_<collector>_<yyyymmdd_hhmmss><ext>[.enc]".

#include <string>

#include "base/clock.h"

namespace kemor::profiler_kit::naming {

// t in local time, in strftime's format.
std::string LocalTimeText(base::TimePoint t, const char* format);

// The owner is the prefix with every run of characters other than ASCII letters, digits, "-" and "_"
// replaced by one "-"; an empty prefix gives the timestamp. The time is printed in local time.
std::string GenerateFileName(const std::string& prefix, const std::string& collector, base::TimePoint baseTime,
                             const std::string& ext, bool encrypted);

}  // namespace kemor::profiler_kit::naming
