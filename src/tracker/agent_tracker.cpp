#include "tracker/agent_tracker.h"

namespace kemor::tracker {

base::Status RecordAgentModification(const std::string&, const std::string&, const std::string&, const std::string&,
                                     const std::string&, const std::string&, const std::string&) {
  return base::Fail(base::Error("tracker service not initialized"));
}

}  // namespace kemor::tracker
