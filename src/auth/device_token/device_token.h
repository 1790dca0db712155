#pragma once
// The device token and machine type that every request to the remote service carries. The engine
// runs its own executable as a short-lived child (`machine-info`) that asks the device-identity kit,
// at most one child at a time, and keeps the answer in memory for five minutes. Callers that allow
// the cache never wait for the child.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/duration.h"

namespace kemor::auth::device_token {

// The environment variable through which the child gets the last known token.
inline constexpr const char* kMachineTokenEnv = "KEMOR_MACHINE_TOKEN";

// (device token, machine type); both may be empty.
std::pair<std::string, std::string> fetchToken(bool use_cache);

struct CachedMachineInfo {
  std::string token;
  std::string type;
  bool fresh = false;
};
CachedMachineInfo getMachineInfoWithCache();
void refreshCache(const std::string& token, const std::string& type);

// The region number of the kit, looked up from the region-endpoint service; empty on failure.
std::string getPAVOKRegion();

// The last line of the child's output that looks like a JSON object, decoded: (token, type), each
// empty when missing or not a text; none when no line decodes.
std::optional<std::pair<std::string, std::string>> ParseMachineInfoOutput(std::string_view out);

// Settings of the runner. Empty values fall back to the defaults (the fixed region-endpoint host,
// 120 s). With no executable no child runs and nothing is looked up: only programs that answer
// `machine-info` themselves name one (`UseOwnExecutable`), so a test program never starts itself.
struct RunnerSettings {
  std::string executable;
  std::string region_host;  // "host[:port]"; a value with a scheme is taken as the origin
  base::Duration timeout{0};
};
void SetRunnerSettings(RunnerSettings s);
// Names the running program as the child (both programs answer `machine-info`).
void UseOwnExecutable();
// Forgets the cache and the region (tests).
void ResetForTest();

}  // namespace kemor::auth::device_token
