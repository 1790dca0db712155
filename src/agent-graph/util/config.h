#pragma once
// The kit's model settings file: a YAML file listing chat models the agents may use instead of the
// engine's model service, with built-in settings when the file does not exist.
//
//   llm:
//     enable: my-model
//     models:
//       - {key: my-model, model: gpt-x, api_key: ..., base_url: https://...}

#include <map>
#include <memory>
#include <string>

#include "base/result.h"

namespace kemor::agent_graph::util {

struct ModelConfig {
  std::string Key;  // the entry's name
  std::string Model;
  std::string APIKey;
  std::string BaseURL;
};

struct LLMConfig {
  int MaxCallCount = 0;  // read and carried, not consulted
  std::string Enable;    // the key of the entry to use
  int NumRetries = 0;    // read and carried, not consulted
  bool Stream = false;   // read and carried, not consulted
  std::map<std::string, ModelConfig> Models;
};

// The built-in entry's name, and the deployment settings its address and key come from. No key is
// built into the program: without these variables the built-in entry is not usable.
inline constexpr const char* kBuiltInModelKey = "dravo-max";
inline constexpr const char* kBuiltInModelBaseURLEnv = "TAVISH_BUILTIN_MODEL_BASE_URL";
inline constexpr const char* kBuiltInModelAPIKeyEnv = "TAVISH_BUILTIN_MODEL_API_KEY";

// The settings used when the file does not exist.
LLMConfig BuiltInConfig();

// Reads the settings file at `path`. A missing file gives the built-in settings. Errors:
// "failed to read config file: <cause>" and "failed to parse config file: <cause>".
base::Result<std::shared_ptr<LLMConfig>> LoadConfig(const std::string& path);

// "$XDG_CACHE_HOME/.tavish/config.yaml", else "~/.cache/.tavish/config.yaml" (home expanded).
std::string DefaultConfigPath();
// `path` with a leading "~/" replaced by the user's home folder.
std::string ExpandHome(const std::string& path);

// The entry for logs, its API key masked: "ModelConfig{Key: k, Model: m, APIKey: ******, BaseURL: u}".
std::string Describe(const ModelConfig& m);

}  // namespace kemor::agent_graph::util
