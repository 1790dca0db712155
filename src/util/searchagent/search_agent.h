#pragma once
// Whether a chat request runs the search sub-agent.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace kemor::util::searchagent {

// Always in the "experts" mode; otherwise when the flag "search.agent.enabled" is on and the
// request's model key (extra.modelConfig.key) is one of "search.agent.model.keys" (comma-separated,
// not trimmed).
bool IsEnableSearchAgent(std::string_view mode, const nlohmann::json& extra);

}  // namespace kemor::util::searchagent
