#pragma once
// Whether a chat request runs the search sub-agent.

#include "util/standin_deps.h"

namespace kemor::util::searchagent {

// Always in the "experts" mode; otherwise when the flag "search.agent.enabled" is on and the
// request's model key is one of "search.agent.model.keys" (comma-separated, not trimmed).
bool IsEnableSearchAgent(const standin::AskParams& params);

}  // namespace kemor::util::searchagent
