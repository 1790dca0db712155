#include "chat/agents/coder/compact/standin.h"

#include "agent-graph/memory/memory.h"
#include "common/logging/logging.h"

namespace kemor::chat::agents::coder::compact {

namespace mem = ::kemor::agent_graph::memory;

base::Result<bool> SummarizeCompactor::IsShouldCompact(const base::Context&,
                                                       const std::shared_ptr<mem::ShortTermMemory>& memory, int64_t,
                                                       double) {
  if (!std::dynamic_pointer_cast<mem::TokenLimitedMemory>(memory)) {
    return base::Fail("shortTermMemory is not a TokenLimitedMemory");
  }
  return false;
}

base::Result<std::shared_ptr<CompactResult>> SummarizeCompactor::CompactDir(
    const base::Context&, const std::shared_ptr<mem::ShortTermMemory>& memory, const CompactParams&) {
  auto r = std::make_shared<CompactResult>();
  if (memory) r->Messages = memory->Messages();
  return r;
}

std::shared_ptr<SummarizeCompactor> GlobalModelCompactor() {
  static const auto compactor = std::make_shared<SummarizeCompactor>();
  return compactor;
}

base::Result<std::shared_ptr<CompactResult>> CompactTemplate(const base::Context& ctx,
                                                             const std::shared_ptr<mem::ShortTermMemory>& memory,
                                                             const std::shared_ptr<SummarizeCompactor>&,
                                                             const CompactParams& params) {
  ::kemor::common::logging::FromContext(ctx).Infof("[Compact] The summary is triggered, request_id: {} .", params.RequestId);
  auto r = std::make_shared<CompactResult>();
  if (memory) r->Messages = memory->Messages();
  return r;
}

}  // namespace kemor::chat::agents::coder::compact
