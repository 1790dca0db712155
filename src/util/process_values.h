#pragma once
// Process-wide values that util's helpers read at the moment of use. They are written at start-up
// by the command line and the engine's configuration, which reach them under global's names
// (global::WorkDir, global::BuildFormType, global::DebugMode).

#include <string>

namespace kemor::util::process {

extern std::string WorkDir;        // the work folder given on the command line; empty when none
extern std::string BuildFormType;  // "ide", "plugin" or empty
extern bool DebugMode;

}  // namespace kemor::util::process
