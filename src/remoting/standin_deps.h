#pragma once
// temporary: replaced by the real package.
// The least of the account kit (device token), the data-policy status and the codebase-status
// service that request building reads. Each block names the package that will own it.

#include <string>
#include <utility>

#include "common/remoting/client/http.h"

namespace kemor::remoting::standin {

// --- auth: the device token and device type (empty until the device kit exists) ---
std::pair<std::string, std::string> fetchToken(bool allow_cached);
void SetDeviceToken(std::string token, std::string type);

// --- config/data policy: the process-wide sign status ("AGREE" when agreed; empty otherwise) ---
std::string GetSignStatus();
void SetSignStatus(std::string status);

// --- core/telemetry codebase status: headers for the workspace's codebase (none known yet) ---
void SetCodebaseStatusHeaders(const std::string& workspace_path,
                              std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace kemor::remoting::standin
