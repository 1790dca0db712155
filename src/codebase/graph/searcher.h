#pragma once
// The code graph as the search tools ask it: the definitions (nodes) found at a line range of a file.
// Tools given no searcher do without it. NewBaseGraphSearcher is the least form until the graph store
// lands: no source can serve a file yet.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::codebase::graph {

struct Node {
  std::string NodeId;
  std::string NodeName;
  std::string NodeType;
  std::string Filepath;
  int64_t StartLine = 0;  // 0-based, inclusive
  int64_t EndLine = 0;
  int64_t StartOffset = 0;
  int64_t EndOffset = 0;
  std::string Snippet;
};

struct LocateNodeQuery {
  std::string WorkspacePath;
  std::string FilePath;
  int64_t StartLine = 0;  // 0-based
  int64_t EndLine = 0;
  std::string InvocationScenario;
};

class BaseGraphSearcher {
 public:
  virtual ~BaseGraphSearcher() = default;
  // Nodes of the range; called from up to ten tasks at once.
  virtual base::Result<std::vector<Node>> LocateNode(const base::Context& ctx, const LocateNodeQuery& query) const = 0;
};

// The file index's code-graph indexer (registered as "graph_indexing").
class GraphFileIndexer;

// A searcher over the graph indexer, or over none (the editor's graph only). Until the graph store and
// the editor's graph are reached, LocateNode fails with "invalid params" for an empty file path and with
// "both builtin and ide are disable" otherwise.
std::shared_ptr<BaseGraphSearcher> NewBaseGraphSearcher(std::shared_ptr<GraphFileIndexer> indexer);

}  // namespace kemor::codebase::graph
