#pragma once
// Temporary: replaced by the real package (common/logging) when its set-up lands.

#include <functional>
#include <string>
#include <vector>

#include "common/logging/logging.h"

namespace kemor::core::log::standin {

// One output of the logging kit.
struct Config {
  std::string Output;  // "file" or "console"
  std::string Filename;
  bool EnableEncrypt = false;
  bool EnableCaller = false;
  common::logging::Level Level = common::logging::Level::Info;
  std::function<void(const std::string&)> EntryHook;
};

// Acts only on its first call in the process. The stand-in keeps the outputs and writes nothing.
void InitDefaultLogger(std::vector<Config> configs);

}  // namespace kemor::core::log::standin
