#pragma once
// A small child-process runner: argv only (never a shell), optional working folder, output collected.

#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::util::cmd {

struct Output {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = -1;     // -1 when ended by a signal
  bool Started = false;  // false: the program could not be run at all
};

// Runs argv[0] (searched on PATH) with the given working folder ("" keeps ours); extraEnv holds
// "NAME=value" entries added to (or replacing those of) our environment.
Output Run(const std::vector<std::string>& argv, const std::string& dir = "",
           const std::vector<std::string>& extraEnv = {});
// Starts a program without waiting for it; the error is that of starting it.
base::Status Start(const std::vector<std::string>& argv);

// "exit status N" / "signal: killed" / the start error, as an error value; Ok when the exit code is 0.
base::Status AsStatus(const Output& o);

}  // namespace kemor::util::cmd
