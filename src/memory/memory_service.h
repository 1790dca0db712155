#pragma once
// Least form of the memory service of the agent tools until it lands: saving a memory fails
// "memory service is not available".
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "definition/memory_records.h"
#include "memory/storage/memory_record.h"

namespace kemor::memory {

base::Result<::kemor::memory::storage::MemoryRecord> SaveMemory(const base::Context& ctx, const std::string& sessionId,
                                                               const std::string& requestId,
                                                               const definition::CreateMemoryRequest& req);

}  // namespace kemor::memory
