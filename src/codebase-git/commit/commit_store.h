#pragma once
// Temporary: the least of the per-workspace commit store until the commit history package is built:
// opening or creating its SQLite file; Init only checks the file answers.
#include <memory>
#include <string>

#include "base/result.h"

namespace kemor::codebase_git::commit {

class CommitStore {
 public:
  virtual ~CommitStore() = default;
  virtual base::Status Init() = 0;
};

// Creates the folder (0755); an empty file name means "commit_store.db".
base::Result<std::shared_ptr<CommitStore>> NewSQLiteStoreWithWorkspace(const std::string& dir, const std::string& name,
                                                                       const std::string& workspacePath);

}  // namespace kemor::codebase_git::commit
