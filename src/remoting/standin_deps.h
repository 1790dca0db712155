#pragma once
// temporary: replaced by the real package.
// The least of the device-token kit and the codebase-status service that request building reads. Each
// block names the package that will own it.

#include <string>
#include <utility>
#include <vector>

namespace kemor::remoting::standin {

// --- auth/device_token: the device token and device type (both empty until the device kit exists) ---
std::pair<std::string, std::string> fetchToken(bool allow_cached);

// --- service/tarvel codebase status: headers for the workspace's codebase (none known yet) ---
void SetCodebaseStatusHeaders(const std::string& workspace_path,
                              std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace kemor::remoting::standin
