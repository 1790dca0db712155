#pragma once
// fetch_content and search_web, as the tool factory builds them. Least form until the tools land: the constructors give no tool and no error.
#include <memory>
#include <string>
#include <vector>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"

namespace kemor::chat::agents::tool::web {

namespace kit = ::kemor::agent_graph::tool;

struct FetchContentConfig {
  int MaxContentLength = 0;
  std::string ExplanationDesc;
};

struct SearchWebConfig {
  std::string ExplanationDesc;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewFetchContentTool(const FetchContentConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchWebTool(const SearchWebConfig& config);

}  // namespace kemor::chat::agents::tool::web
