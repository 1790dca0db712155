#pragma once
// temporary: replaced by the real package (workspace indexing pipeline). The server-side vector index
// of a workspace as the agent chats reach it: the project file indexer, its chat vector sub-indexer and
// that indexer's server retrieve engine. Without an installed lookup no indexer is found.
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/records.h"

namespace kemor::indexing::vector {

class ServerVectorRetrieveEngine {
 public:
  virtual ~ServerVectorRetrieveEngine() = default;
  // Builds in a task of its own and returns when that task has ended.
  virtual void AsyncBuildIndex(const base::Context& ctx, const std::vector<std::string>& files, const std::string& source) = 0;
};

class ChatVectorIndexer {
 public:
  virtual ~ChatVectorIndexer() = default;
  virtual base::Result<std::shared_ptr<ServerVectorRetrieveEngine>> GetServerVectorRetrieveEngine() = 0;
};

class FileIndexer {
 public:
  virtual ~FileIndexer() = default;
  // The sub-indexer of that name for a workspace path, or null.
  virtual std::shared_ptr<ChatVectorIndexer> GetWorkspaceFileIndexer(const std::string& workspacePath,
                                                                     const std::string& name) = 0;
  // Whether automatic indexing is on for the path.
  virtual bool GetAutoIndexSetting(const std::string& workspacePath) = 0;
};

// The indexer held by the context, else the global one of the first folder; installed by the indexing
// module. (context, indexer or null).
using FileIndexerLookup =
    std::function<std::pair<base::Context, std::shared_ptr<FileIndexer>>(const base::Context&, const std::vector<definition::WorkspaceFolder>&)>;
void SetFileIndexerLookup(FileIndexerLookup lookup);

std::tuple<base::Context, std::shared_ptr<FileIndexer>, bool> GetFileIndexerFromContextWithFallback(
    const base::Context& ctx, const std::vector<definition::WorkspaceFolder>& folders);

}  // namespace kemor::indexing::vector
