#pragma once
// The extension host's system context provider for one file: the file's head as a context item.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/records.h"

namespace kemor::extension::provider {

// The bytes of a file a context item carries at most.
inline constexpr int64_t kFileContextMaxBytes = 102400;

struct FileContextRequest {
  std::string FilePath;
  std::string RequestId;
  std::string Query;
};

class FileContextProvider {
 public:
  // One item whose identifier and key are the path and whose value is the base name, "\n" and the
  // file's first kFileContextMaxBytes bytes. Errors: "no filePath provided", or the read error.
  base::Result<std::vector<definition::ContextItem>> GetContext(const base::Context& ctx,
                                                                const FileContextRequest& request) const;
};

}  // namespace kemor::extension::provider
