#pragma once
// Dotted versions: comparison, and shortening of the version requirements found in build files.

#include <string>
#include <string_view>

#include "base/result.h"

namespace kemor::util {

// -1, 0 or 1. A "-channel" suffix must be on both sides and equal ("channel unequal"); a position
// that is not an integer fails with "invalid version" once the comparison reaches it.
base::Result<int> CompareVersion(std::string_view a, std::string_view b);

// "^1.2.3", 2 -> "1.2". Range characters other than "=" are dropped; the empty text for a text that
// is not a version.
std::string ParseVersion(std::string_view version, int places);

// Each comma-separated requirement cut to `places` parts (range characters kept); "*" kept; other
// items dropped.
std::string ParseRichVersion(std::string_view list, int places);

}  // namespace kemor::util
