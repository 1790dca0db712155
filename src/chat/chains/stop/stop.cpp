#include "chat/chains/stop/stop.h"

#include <mutex>
#include <set>

namespace kemor::chat::chains::stop {
namespace {
std::mutex mu;
std::set<std::string>& Stopped() {
  static auto* s = new std::set<std::string>();
  return *s;
}
}  // namespace

void StopRegistry::Store(const std::string& requestId) {
  std::lock_guard lk(mu);
  Stopped().insert(requestId);
}
bool StopRegistry::Load(const std::string& requestId) const {
  std::lock_guard lk(mu);
  return Stopped().contains(requestId);
}
void StopRegistry::Delete(const std::string& requestId) {
  std::lock_guard lk(mu);
  Stopped().erase(requestId);
}

StopRegistry& StopRequest() {
  static StopRegistry r;
  return r;
}

bool IsUsrStop(const std::string& requestId) { return StopRequest().Load(requestId); }

}  // namespace kemor::chat::chains::stop
