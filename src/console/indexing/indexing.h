#pragma once
// temporary: replaced by the real package (indexing check). The console's check that the engine indexes
// a loaded repository.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace kemor::console::indexing {

class IndexingHandler {
 public:
  // Logs in again after a token failure of a lookup.
  using TokenErrorFunc = std::function<base::Status()>;

  IndexingHandler(int maxRetries, std::chrono::milliseconds retryDelay, TokenErrorFunc onTokenError)
      : maxRetries_(maxRetries), retryDelay_(retryDelay), OnTokenError(std::move(onTokenError)) {}

  // Starts the workspace's index build where it is needed; never fails.
  base::Status CheckAndTriggerIndexingIfNeeded(const std::string& workspacePath);

 private:
  int maxRetries_;
  std::chrono::milliseconds retryDelay_;

 public:
  TokenErrorFunc OnTokenError;
};

std::shared_ptr<IndexingHandler> NewIndexingHandler(int maxRetries, std::chrono::milliseconds retryDelay,
                                                    IndexingHandler::TokenErrorFunc onTokenError);

}  // namespace kemor::console::indexing
