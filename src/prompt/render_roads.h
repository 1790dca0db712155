#pragma once
// The three roads of the render operations; included by render.cpp only.
#include <string>
#include <string_view>
#include <vector>

#include "prompt/attached_context.h"
#include "prompt/engine.h"

namespace kemor::prompt {

// The plain store with its not-found and nil-input checks and its log line.
base::Result<std::string> RenderSharedValue(const Value& input, const BaseInput& base, std::string_view key);
// The agent store.
base::Result<std::string> RenderAgentValue(const Value& input, const BaseInput& base, std::string_view key);
// The plain store, logging the operation's own message (with the record's type, never its values).
base::Result<std::string> RenderDirectValue(const Value& input, const BaseInput& base, std::string_view key,
                                            std::string_view logMessage);

template <class T>
base::Result<std::string> RenderShared(const T& in, std::string_view key) {
  return RenderSharedValue(util::texttemplate::Of(in), in, key);
}
template <class T>
base::Result<std::string> RenderAgent(const T& in, std::string_view key) {
  return RenderAgentValue(util::texttemplate::Of(in), in, key);
}
template <class T>
base::Result<std::string> RenderDirect(const T& in, std::string_view key, std::string_view logMessage) {
  return RenderDirectValue(util::texttemplate::Of(in), in, key, logMessage);
}

// The entries joined by "," (empty for none).
std::string JoinLanguages(const std::vector<std::string>& languages);

}  // namespace kemor::prompt
