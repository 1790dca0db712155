#include "codebase/graph/searcher.h"

namespace kemor::codebase::graph {
namespace {

class GraphSearcherOverIndexer : public BaseGraphSearcher {
 public:
  explicit GraphSearcherOverIndexer(std::shared_ptr<GraphFileIndexer> indexer) : graphFileIndexer_(std::move(indexer)) {}
  base::Result<std::vector<Node>> LocateNode(const base::Context&, const LocateNodeQuery& query) const override {
    if (query.FilePath.empty()) return base::Fail(base::Error("invalid params"));
    return base::Fail(base::Error("both builtin and ide are disable"));
  }

 private:
  std::shared_ptr<GraphFileIndexer> graphFileIndexer_;
};

}  // namespace

std::shared_ptr<BaseGraphSearcher> NewBaseGraphSearcher(std::shared_ptr<GraphFileIndexer> indexer) {
  return std::make_shared<GraphSearcherOverIndexer>(std::move(indexer));
}

}  // namespace kemor::codebase::graph
