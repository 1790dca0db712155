#pragma once
// Least form of the context compactor until the summarising compactor lands: no transcript ever needs
// compacting, and a compaction hands the transcript's messages back unchanged with zero token counts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/definition/message.h"
#include "agent-graph/llms/llms.h"
#include "base/context.h"
#include "base/result.h"

namespace kemor::agent_graph::memory {
class ShortTermMemory;
}
namespace kemor::definition {
struct AskParams;
}

namespace kemor::chat::agents::coder::compact {

struct CompactParams {
  std::string ProjectRuleAndUserInfo;
  std::string RequestId;
  std::string CallId;
  std::vector<::kemor::agent_graph::llms::Tool> ToolParams;
  int64_t ToolsToken = 0;
  bool IsKeepLastUserQuery = false;
  bool DisableRespondToContextDone = false;
  std::string ModelKey;
  std::shared_ptr<definition::AskParams> AskParams;
};

struct CompactResult {
  std::vector<::kemor::agent_graph::definition::MessagePtr> Messages;
  int64_t SummaryToken = 0;  // tokens after compaction
  int64_t PromptTokens = 0;  // tokens before
};

class BaseCompactor {
 public:
  virtual ~BaseCompactor() = default;
  // "shortTermMemory is not a TokenLimitedMemory" for other transcripts.
  virtual base::Result<bool> IsShouldCompact(const base::Context& ctx,
                                             const std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory>& memory,
                                             int64_t toolsToken, double threshold) = 0;
};

class SummarizeCompactor : public BaseCompactor {
 public:
  base::Result<bool> IsShouldCompact(const base::Context& ctx,
                                     const std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory>& memory,
                                     int64_t toolsToken, double threshold) override;
  base::Result<std::shared_ptr<CompactResult>> CompactDir(
      const base::Context& ctx, const std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory>& memory,
      const CompactParams& params);
};

// The shared compactor of the token nodes.
std::shared_ptr<SummarizeCompactor> GlobalModelCompactor();

base::Result<std::shared_ptr<CompactResult>> CompactTemplate(
    const base::Context& ctx, const std::shared_ptr<::kemor::agent_graph::memory::ShortTermMemory>& memory,
    const std::shared_ptr<SummarizeCompactor>& compactor, const CompactParams& params);

}  // namespace kemor::chat::agents::coder::compact
