#pragma once
// Facts about the developer's tool chain (Java, Maven, Gradle, Go, Node, npm, Yarn, pnpm, Python and
// the wrapper scripts of the project), gathered once per workspace folder by running the tools'
// version commands in that folder, each with a time limit.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace kemor::service::back_flow {

struct JavaDetails {
  std::string JDKVersion, MavenVersion, GradleVersion;
  bool MvnwExists = false, GradlewExists = false;
};
struct GoDetails {
  std::string GoVersion, GoEnvAll;
};
struct NodeDetails {
  std::string NodeVersion, NpmVersion, YarnVersion, PnpmVersion;
};
struct PythonDetails {
  std::string PythonVersion;
};
struct WorkspaceEnvInfo {
  std::string WorkspacePath;
  JavaDetails JavaInfo;
  GoDetails GoInfo;
  NodeDetails NodeInfo;
  PythonDetails PythonInfo;
};
std::string ToJson(const WorkspaceEnvInfo& info);

inline constexpr base::Duration kToolTimeout = std::chrono::seconds(10);

// Runs a tool found on PATH in dir; the trimmed output (stdout and stderr together).
base::Result<std::string> runCommandWithCheck(const std::string& dir, const std::string& name,
                                              const std::vector<std::string>& args, base::Duration limit = kToolTimeout);
// False only when the entry certainly does not exist.
bool checkFileExists(const std::string& path);
// Only the GOVERSION, GOOS and GOARCH lines of "go env" (the others may hold credentials).
std::string FilterGoEnv(const std::string& goEnv);
// Gathers a new record for the folder.
WorkspaceEnvInfo getWorkspaceEnvInfo(const std::string& workspacePath, base::Duration limit = kToolTimeout);

class envInfoCache {
 public:
  explicit envInfoCache(base::Duration limit = kToolTimeout) : limit_(limit) {}
  // The folder's record, gathered on first use; one gathering per folder, other folders never wait for it.
  std::shared_ptr<const WorkspaceEnvInfo> getEnvInfo(const std::string& workspacePath);

 private:
  struct Entry {
    std::mutex mu;
    std::shared_ptr<const WorkspaceEnvInfo> info;
  };
  base::Duration limit_;
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

envInfoCache& DefaultEnvInfoCache();

}  // namespace kemor::service::back_flow
