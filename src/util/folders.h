#pragma once
// Where the engine keeps its files (home, process, cache folders) and which local ports it may use.
// Every folder function returns a path (never empty) and creates nothing; answers follow the
// environment at the moment of the call.

#include <string>
#include <utility>

namespace kemor::util {

std::string GetZarnHomePath();
std::string GetZarnProcessPath();
std::string GetZarnCachePath();
std::string GetZarnHomePathByDefault();
std::string GetSystemCachePathByDefault();
// The home folder joined with "cli".
std::string GetCLIHomePath();

// (first port, last port), both inclusive.
std::pair<int, int> GetWebsocketPortRange();
std::pair<int, int> GetHttpPortRange();
std::pair<int, int> getPortRange(int preferredPort, const std::string& environmentVariable);

// A free port on 127.0.0.1: the preferred one when free, else up to retryTimes random picks from
// [firstPort, lastPort]; 0 when none was free.
int GetFreePort(int preferredPort, int firstPort, int lastPort, int retryTimes);
// Binds 127.0.0.1:port and closes at once: (bound port, true) or (0, false). Port 0 gives the port
// the system chose.
std::pair<int, bool> tryPort(int port);

namespace detail {
// The home given by an executable path: the text before the last "/bin/" of the resolved absolute
// path; empty when the path cannot be resolved or "/bin/" is not found past position 0.
std::string HomeFromExecutablePath(const std::string& exe);
// The text before the last "/bin/" of an already resolved path; empty when absent or at position 0.
std::string HomeFromResolvedPath(const std::string& resolved);
}  // namespace detail

}  // namespace kemor::util
