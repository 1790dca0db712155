#include "lang/indexer/rag/ripgrep.h"

#include <cstdlib>

#include "base/process.h"
#include "config/local_config.h"

namespace kemor::lang::indexer::rag {

base::Result<std::string> GetRipGrepExecutablePath(const base::Context&) {
  if (config::IsRemoteAgentMode()) return std::string("/usr/bin/rg");
  if (const char* env = std::getenv("KEMOR_RG_PATH"); env != nullptr && *env != '\0') return std::string(env);
  if (auto found = base::LookPath("rg")) return *found;
  return std::string("rg");
}

}  // namespace kemor::lang::indexer::rag
