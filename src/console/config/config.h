#pragma once
// The console's configuration file config.yaml.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::console::config {

// The user service's address when the file names none.
inline constexpr const char* DefaultAPIBaseURL = "https://center.kemor.dev";
inline constexpr std::chrono::seconds DefaultChatTimeout{600};

struct QuorvelToolConfig {
  int GlobalConcurrency = 0;
};

struct RepositoryConfig {
  std::string RepositoryPath;
  std::vector<std::string> WikiLanguages;
};

struct Config {
  QuorvelToolConfig QuorvelTool;
  std::vector<RepositoryConfig> Repositories;
  std::chrono::nanoseconds ChatTimeout{0};
  std::string APIBaseURL;
};

// Reads the file (empty path: config.yaml in the current folder) and applies the defaults.
base::Result<Config> LoadConfig(const std::string& path);
// The same for YAML text already read.
base::Result<Config> ParseConfig(const std::string& yaml);

// A duration text: a signed sequence of decimal numbers with units ns, us, ms, s, m, h ("600s",
// "1h30m", "1.5h"); "0" alone is zero. A bare number counts seconds.
base::Result<std::chrono::nanoseconds> ParseDuration(const std::string& text);

}  // namespace kemor::console::config
