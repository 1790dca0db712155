#pragma once
// The requests the user stopped: the running pipeline and agents consult it; the pipeline clears the
// entry when the ask ends.
#include <string>

namespace kemor::chat::chains::stop {

class StopRegistry {
 public:
  void Store(const std::string& requestId);
  bool Load(const std::string& requestId) const;
  void Delete(const std::string& requestId);
};

// The process-wide registry.
StopRegistry& StopRequest();

// True when the user stopped requestId.
bool IsUsrStop(const std::string& requestId);

}  // namespace kemor::chat::chains::stop
