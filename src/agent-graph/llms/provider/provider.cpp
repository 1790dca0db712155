#include "agent-graph/llms/provider/provider.h"

#include "agent-graph/llms/anthropic/anthropic.h"
#include "agent-graph/llms/openai/openai.h"

namespace kemor::agent_graph::llms::provider {

bool IsAnthropicModel(const agent_graph::util::ModelConfig& entry) { return entry.Key.starts_with("claude-"); }

base::Result<std::shared_ptr<Model>> NewModel(const agent_graph::util::ModelConfig& entry) {
  if (IsAnthropicModel(entry)) {
    auto m = anthropic::New({anthropic::WithModel(entry.Model), anthropic::WithToken(entry.APIKey),
                             anthropic::WithBaseURL(entry.BaseURL)});
    if (!m) return base::Fail(m.error());
    return std::shared_ptr<Model>(std::move(*m));
  }
  auto m = openai::New({openai::WithModel(entry.Model), openai::WithToken(entry.APIKey), openai::WithBaseURL(entry.BaseURL)});
  if (!m) return base::Fail(m.error());
  return std::shared_ptr<Model>(std::move(*m));
}

}  // namespace kemor::agent_graph::llms::provider
