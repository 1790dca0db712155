#pragma once
// Process and host statistics as the heartbeat reads them. Least interface: the sampling job is not
// built yet, so the statistic never holds a valid sample and its export is empty.

#include <map>
#include <string>

#include "base/result.h"

namespace kemor::common::profiling {

class ProfileStat {
 public:
  // True once a sample arrived since the last Clear.
  bool IsValid() const { return false; }
  // The exported values (cur_profiler, max_profiler, ...); empty without samples.
  base::Result<std::map<std::string, std::string>> Export() const { return std::map<std::string, std::string>{}; }
  void Clear() {}
  void Reset() { Clear(); }
};

// The process-wide statistic.
ProfileStat& GlobalProfileStat();

}  // namespace kemor::common::profiling
