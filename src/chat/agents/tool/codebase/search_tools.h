#pragma once
// Constructors of search_codebase, search_symbol and lsp as the tool factory calls them. Least form until
// those tools land: each gives no tool and no error.
#include <cstdint>
#include <memory>
#include <string>

#include "agent-graph/tool/invokable.h"
#include "base/result.h"
#include "chat/agents/tool/codebase/wiki_path.h"

namespace kemor::components {
class TavishEmbedder;
}
namespace kemor::codebase::graph {
class BaseGraphSearcher;
}
namespace kemor::codebase::commit {
class BaseCommitSearcher;
}
namespace kemor::core::transport::handler::rpc::standin {
class ProjectFileIndex;
}

namespace kemor::chat::agents::tool::codebase {

namespace kit = ::kemor::agent_graph::tool;

// The services of search_codebase and search_symbol; the searchers and the wiki key feed the tools' search
// providers. Zero counts and times mean the tool's defaults.
struct SearchCodebaseConfig {
  std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> FileIndexer;
  std::shared_ptr<components::TavishEmbedder> Embedder;
  std::shared_ptr<::kemor::codebase::graph::BaseGraphSearcher> GraphSearcher;     // none: no graph provider
  std::shared_ptr<::kemor::codebase::commit::BaseCommitSearcher> CommitSearcher;  // none: no commit provider
  std::string WikiWorkspacePath;  // the wiki key the grep and vector searches also cover; empty: none
  std::string ExplanationDesc;
  bool EnableFusion = false;
  WikiPathResolverFunc WikiPathResolver;
  int MaxResultCount = 0;
  int64_t Timeout = 0;
  std::string InvocationScenario;
  int MergeGapThreshold = 0;
};

struct SearchLspConfig {
  std::shared_ptr<core::transport::handler::rpc::standin::ProjectFileIndex> FileIndexer;
  std::string ExplanationDesc;
  int MaxTokenCount = 0;
};

base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchCodebaseTool(const SearchCodebaseConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchSymbolTool(const SearchCodebaseConfig& config);
base::Result<std::shared_ptr<kit::InvokableTool>> NewSearchLspTool(const SearchLspConfig& config);

}  // namespace kemor::chat::agents::tool::codebase
