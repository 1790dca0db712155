#include "console/indexing/indexing.h"

namespace kemor::console::indexing {

base::Status IndexingHandler::CheckAndTriggerIndexingIfNeeded(const std::string&) { return base::Ok(); }

std::shared_ptr<IndexingHandler> NewIndexingHandler(int maxRetries, std::chrono::milliseconds retryDelay,
                                                    IndexingHandler::TokenErrorFunc onTokenError) {
  return std::make_shared<IndexingHandler>(maxRetries, retryDelay, std::move(onTokenError));
}

}  // namespace kemor::console::indexing
