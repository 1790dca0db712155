#pragma once
// The commit searcher of the codebase tools: commits and the chunks they changed, from the file index's git
// indexer. Least form until the commit store lands: it holds its indexer and offers no search yet.
#include <memory>

namespace kemor::codebase::commit {

// The file index's git indexer (registered as "git_indexing").
class GitFileIndexer;

class BaseCommitSearcher {
 public:
  explicit BaseCommitSearcher(std::shared_ptr<GitFileIndexer> indexer) : gitFileIndexer_(std::move(indexer)) {}
  const std::shared_ptr<GitFileIndexer>& Indexer() const { return gitFileIndexer_; }

 private:
  std::shared_ptr<GitFileIndexer> gitFileIndexer_;
};

// A searcher over the git indexer, or over none.
inline std::shared_ptr<BaseCommitSearcher> NewBaseCommitSearcher(std::shared_ptr<GitFileIndexer> indexer) {
  return std::make_shared<BaseCommitSearcher>(std::move(indexer));
}

}  // namespace kemor::codebase::commit
