#pragma once
// temporary: replaced by the real package.
// The least of the device-token kit that request building reads.

#include <string>
#include <utility>

namespace kemor::remoting::standin {

// --- auth/device_token: the device token and device type (both empty until the device kit exists) ---
std::pair<std::string, std::string> fetchToken(bool allow_cached);

}  // namespace kemor::remoting::standin
