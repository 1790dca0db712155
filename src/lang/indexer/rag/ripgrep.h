#pragma once
// Where the ripgrep program is found.

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace kemor::lang::indexer::rag {

// "/usr/bin/rg" in remote-agent mode; else the value of KEMOR_RG_PATH when set; else the `rg` found on
// PATH ("rg" when none is). Whether the file exists is not checked; the call never fails.
base::Result<std::string> GetRipGrepExecutablePath(const base::Context& ctx);

}  // namespace kemor::lang::indexer::rag
