#pragma once
// The engine's command tree and its start routine.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace kemor::cmd {

// The `machine-info` child: asks the device-identity kit for the token (waiting up to 20 s for it)
// and prints {"machineToken", "machineType"} as one JSON line.
struct MachineInfoArgs {
  std::string region, type, workDir;
};
void runMachineInfo(const MachineInfoArgs& args, std::ostream& out);

// Parses the arguments and runs the chosen command; gives the process exit status.
int Execute(int argc, char** argv);

// Brings the engine up in this process and returns when it has shut down, when the process lock was
// refused, or when the module start failed.
void StartServer();
// Asks the engine StartServer runs in this process to close, and waits up to `limit` for its clean-up (the
// socket, the info files and the process lock removed). True when none runs or it ended in time.
bool StopServer(std::chrono::milliseconds limit);
// The engine leaves SIGINT, SIGTERM and SIGPIPE to the program it runs in (the console); set before StartServer.
void SetHostOwnsSignals(bool owns);
// Remote-agent mode, then the start routine.
void StartRemoteZarnServer();

// Blocks the signals the start routine routes, in the calling thread (and the threads it starts later).
// Call first thing in main(), before any thread exists.
void BlockRoutedSignals();

// Copies the chat database folder and mcp.json from a data folder into the work folder, when missing there.
void checkCopyData(const std::string& source, const std::string& target);

}  // namespace kemor::cmd
