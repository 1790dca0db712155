#include "chat/agents/tool/codebase/search_codebase.h"

namespace kemor::chat::agents::tool::codebase {

base::Result<SearchCodebaseResult> SearchCodebase(const base::Context&, const SearchCodebaseRequest* request,
                                                  const std::string&) {
  if (request == nullptr) return base::Fail("nil SearchCodebaseRequest");
  if (request->query.empty() && request->target.empty()) return base::Fail("empty SearchCodebaseRequest");
  return base::Fail("codebase search is not available");
}

}  // namespace kemor::chat::agents::tool::codebase
