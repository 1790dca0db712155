#include "memory/memory_service.h"

namespace kemor::memory {

base::Result<::kemor::memory::storage::MemoryRecord> SaveMemory(const base::Context&, const std::string&,
                                                               const std::string&, const definition::CreateMemoryRequest&) {
  return base::Fail(base::Error("memory service is not available"));
}

}  // namespace kemor::memory
