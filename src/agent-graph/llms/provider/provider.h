#pragma once
// The model adapter for an entry of the kit's model settings file: entries whose key begins with
// "claude-" go to the Anthropic adapter, every other one to the OpenAI-compatible adapter, each made
// from the entry's model, API key and base URL.

#include <memory>

#include "agent-graph/llms/llms.h"
#include "agent-graph/util/config.h"
#include "base/result.h"

namespace kemor::agent_graph::llms::provider {

bool IsAnthropicModel(const agent_graph::util::ModelConfig& entry);

base::Result<std::shared_ptr<Model>> NewModel(const agent_graph::util::ModelConfig& entry);

}  // namespace kemor::agent_graph::llms::provider
