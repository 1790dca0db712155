#include "common/profiling/profile_stat.h"

namespace kemor::common::profiling {

ProfileStat& GlobalProfileStat() {
  static ProfileStat stat;
  return stat;
}

}  // namespace kemor::common::profiling
