#pragma once
// Temporary: the least of the per-workspace code graph store until the code graph package is built:
// opening or creating its SQLite file; Init only checks the file answers.
#include <memory>
#include <string>

#include "base/result.h"

namespace kemor::codebase_graph::graph {

class GraphStore {
 public:
  virtual ~GraphStore() = default;
  virtual base::Status Init() = 0;
};

// Fails with "invalid store path" for an empty folder and "invalid store type" for a type other than
// "sqlite"; creates the folder (0755).
base::Result<std::shared_ptr<GraphStore>> NewGraphStoreWithDirAndName(const std::string& dir, const std::string& name,
                                                                      const std::string& storeType,
                                                                      const std::string& workspacePath);

}  // namespace kemor::codebase_graph::graph
