#include "indexing/workspace_tree_file_indexer.h"

#include <utility>
#include <vector>

namespace kemor::indexing {

std::optional<WorkspaceTreeFileIndexer> WorkspaceTreeFileIndexerMap::Load(const std::string& workspacePath) const {
  std::lock_guard lock(mu_);
  auto it = indexers_.find(workspacePath);
  if (it == indexers_.end()) return std::nullopt;
  return it->second;
}

void WorkspaceTreeFileIndexerMap::Store(const std::string& workspacePath, WorkspaceTreeFileIndexer indexer) {
  std::lock_guard lock(mu_);
  indexers_[workspacePath] = std::move(indexer);
}

void WorkspaceTreeFileIndexerMap::Delete(const std::string& workspacePath) {
  std::lock_guard lock(mu_);
  indexers_.erase(workspacePath);
}

void WorkspaceTreeFileIndexerMap::Range(
    const std::function<bool(const std::string&, const WorkspaceTreeFileIndexer&)>& fn) const {
  std::vector<std::pair<std::string, WorkspaceTreeFileIndexer>> entries;
  {
    std::lock_guard lock(mu_);
    entries.assign(indexers_.begin(), indexers_.end());
  }
  for (const auto& [path, indexer] : entries) {
    if (!fn(path, indexer)) return;
  }
}

WorkspaceTreeFileIndexerMap& WorkspaceTreeFileIndexers() {
  static auto* indexers = new WorkspaceTreeFileIndexerMap;
  return *indexers;
}

}  // namespace kemor::indexing
