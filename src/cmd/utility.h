#pragma once
// The engine's short-lived commands: each does one job and ends.

#include <iosfwd>
#include <string>

#include "base/result.h"

namespace kemor::cmd {

// `version`: prints the version and the build options, loads the configuration (settings kept in
// memory only), sets up the HTTP clients and prints whether the service answers a signed ping.
void runVersion(std::ostream& out);

// `uninstall`: loads the configuration, sets up the HTTP clients and posts the "zarn_uninstall"
// event at once. Prints nothing.
void runUninstall();

// `profiler`: asks the running engine of the home folder (its .info.json) to profile itself for
// durationSeconds through "profiler/start". workDir, when given, names that folder.
base::Status runProfiler(int durationSeconds, const std::string& workDir, std::ostream& out);

}  // namespace kemor::cmd
