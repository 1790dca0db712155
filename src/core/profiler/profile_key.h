#pragma once
// The key of the engine's encrypted profile files: the deployment setting (env.json remoting_config
// "profile_key", standard base64 of 32 bytes), else a random key of this installation kept in
// <cache>/profiler/profile.key (0600, made once). The key is never logged.

#include <string>

#include "base/result.h"

namespace kemor::core::profiler {

base::Result<std::string> ProfileKey();
// The 32 bytes kept in path, made at random (owner-only, in one step) when the file does not exist.
base::Result<std::string> LoadOrCreateKeyFile(const std::string& path);
// <cache>/profiler: the profile folders of the engine.
std::string ProfilerFolder();

}  // namespace kemor::core::profiler
