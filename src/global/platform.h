#pragma once
// The operating system and processor the engine reports, from uname through one mapping.

#include <string>
#include <string_view>

namespace kemor::global {

struct Platform {
  std::string OS;    // "linux", "darwin", ...
  std::string Arch;  // "amd64", "arm64", ...
};

// Maps uname's system and machine names to the engine's names.
Platform MapPlatform(std::string_view sysname, std::string_view machine);
// The running machine's platform (uname, mapped), worked out once.
const Platform& CurrentPlatform();

}  // namespace kemor::global
