#include "chat/agents/tool/apply/create_file_append.h"

#include <atomic>

namespace kemor::chat::agents::tool::apply {
namespace {

std::atomic<bool> createFileAppendEnabled{false};

}  // namespace

bool IsCreateFileAppendEnabled() { return createFileAppendEnabled.load(); }

void SetCreateFileAppendEnabled(bool enabled) { createFileAppendEnabled.store(enabled); }

}  // namespace kemor::chat::agents::tool::apply
