#include "service/back_flow/memory_rules.h"

namespace kemor::service::back_flow {

base::Result<std::string> SerializeMemoryToString(const std::string&) {
  return base::Fail("memory store is not available");
}

base::Result<std::string> SerializeRulesToString(const std::string&) {
  return base::Fail("rule store is not available");
}

}  // namespace kemor::service::back_flow
