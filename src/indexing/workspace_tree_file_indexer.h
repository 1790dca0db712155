#pragma once
// The registry of workspace tree file indexers: one per workspace folder, registered by the indexing
// scheduler when it starts indexing the folder and removed when the folder closes.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kemor::indexing {

// The environment an indexer works in (its project file index and stores); opaque to users of the registry.
struct IndexEnvironment;

struct WorkspaceTreeFileIndexer {
  std::string WorkspacePath;
  std::shared_ptr<IndexEnvironment> Env;
};

// A synchronised map from a workspace folder's path to its indexer.
class WorkspaceTreeFileIndexerMap {
 public:
  std::optional<WorkspaceTreeFileIndexer> Load(const std::string& workspacePath) const;
  void Store(const std::string& workspacePath, WorkspaceTreeFileIndexer indexer);
  void Delete(const std::string& workspacePath);
  // Calls fn for every entry, in no fixed order, on a copy taken under the lock; false from fn stops.
  void Range(const std::function<bool(const std::string&, const WorkspaceTreeFileIndexer&)>& fn) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, WorkspaceTreeFileIndexer> indexers_;
};

// The process-wide registry.
WorkspaceTreeFileIndexerMap& WorkspaceTreeFileIndexers();

}  // namespace kemor::indexing
