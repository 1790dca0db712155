#pragma once
// The region cache built into the console: released to <work>/cache/cache.json at every start and
// loaded into the engine's region settings.

#include <string_view>

#include "base/result.h"

namespace kemor::console::cache {

// The built-in document (empty in builds that carry none).
std::string_view EmbeddedCacheJson();

// Writes the built-in document over <work>/cache/cache.json.
base::Status InitCache();
// Loads <work>/cache/cache.json into the engine's region cache and built-in region and env settings.
base::Status LoadPersistentCache();

}  // namespace kemor::console::cache
