#include "chat/agents/tool/lsp/problems.h"

namespace kemor::chat::agents::tool::lsp {

base::Result<std::vector<definition::Problem>> GetProblem(const base::Context&, const std::vector<std::string>&,
                                                          const std::string&, const std::string&, int64_t) {
  return base::Fail(base::Errorf("lsp server is not available"));
}

}  // namespace kemor::chat::agents::tool::lsp
