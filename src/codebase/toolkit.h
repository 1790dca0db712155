#pragma once
// The codebase toolkit as read_file asks it for a file's dependency graph. Until the toolkit lands, no file
// index carries the indexers it needs, so GetToolKits answers as it does for such an index.

#include <memory>
#include <string>

#include "base/result.h"

namespace kemor::codebase {

struct CodebaseToolOptions {
  std::string WorkspaceURI;
  std::string FilePath;
  std::string SearchLanguage;
  std::string InvocationScenario;
};

struct FileDependencyResult {
  std::string GraphInfo;  // mermaid text, may be empty
  std::string Error;      // non-empty on failure
};

class Operator {
 public:
  virtual ~Operator() = default;
  virtual FileDependencyResult GetFileDependencies(const CodebaseToolOptions& options) const = 0;
};

// The toolkit of a file index (opaque here); fails while the index has no workspace tree indexer.
inline base::Result<std::shared_ptr<Operator>> GetToolKits(const void* /*fileIndexer*/) {
  return base::Fail(base::Error("workspace tree indexer not found"));
}

}  // namespace kemor::codebase
