#pragma once
// The agent store's AES-256 key: a setting, overridden by the environment variable below; the build
// seals a release's agent texts under the default. The key is never logged.
#include <string>

namespace kemor::prompt {

inline constexpr char kAgentStoreDefaultKey[] = "SQxItjNHjcfKwoPkbRM255L9uZjwJ8OE";
inline constexpr char kAgentStoreKeyEnv[] = "KEMOR_PROMPT_ENCRYPT_KEY";

// The key in use: the environment's when set and not empty, else the default.
std::string AgentStoreKey();

}  // namespace kemor::prompt
