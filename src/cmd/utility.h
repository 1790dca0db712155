#pragma once
// The engine's short-lived commands: each does one job and ends.

#include <iosfwd>

namespace kemor::cmd {

// `version`: prints the version and the build options, loads the configuration (settings kept in
// memory only), sets up the HTTP clients and prints whether the service answers a signed ping.
void runVersion(std::ostream& out);

// `uninstall`: loads the configuration, sets up the HTTP clients and posts the "zarn_uninstall"
// event at once. Prints nothing.
void runUninstall();

}  // namespace kemor::cmd
