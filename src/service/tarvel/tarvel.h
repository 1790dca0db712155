#pragma once
// The codebase-status service: which tags the signed-in user's organisation carries and the status of
// each open workspace's codebase. The engine reaches it through this interface; until its body is built
// the service answers with nothing to do.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kemor::service::tarvel {

// What the service needs of the rest of the engine, given once at start.
struct Providers {
  // The signed-in user's id and organisation id; none when logged out.
  std::function<std::optional<std::pair<std::string, std::string>>()> User;
  // Whether the signed-in account is a personal one.
  std::function<bool()> IsPersonalAccount;
  // Sends a signed request to the remote service and gives the answer's body.
  std::function<base::Result<std::string>(const std::string& method, const std::string& path, const std::string& body)> Request;
  // Starts a background task with crash reporting.
  std::function<void(std::function<void()> task, std::string_view scene)> Go;
  // Queues a telemetry event.
  std::function<void(const std::string& eventType, const std::string& requestId,
                     std::map<std::string, std::string> data)> Report;
  // The connected clients of a workspace folder.
  std::function<std::vector<std::string>(const std::string& workspace)> WorkspaceClients;
};

// A workspace's codebase status: "TARVEL_ENABLED" permits back-flow; empty when nothing is known.
struct CodebaseStatus {
  std::string Status;
  std::string ExternalId;
  std::string SoftStatus;
};

class TarvelService {
 public:
  virtual ~TarvelService() = default;
  // Fetches the organisation tags, refreshes every known workspace and starts polling.
  virtual base::Status Start(const base::Context& ctx) = 0;
  // Stops polling and forgets tags and statuses.
  virtual void Reset() = 0;
  // Forgets one workspace.
  virtual void RemoveWorkspace(const std::string& workspace) = 0;
  // Checks the status of a workspace folder's codebase (a folder the editor has just opened).
  virtual void CheckWorkspaceStatus(const std::string& workspace) = 0;
  // Adds the request headers that carry the workspace's codebase status (none while nothing is known).
  virtual void AddStatusHeaders(const std::string& workspace, std::vector<std::pair<std::string, std::string>>& headers) = 0;
  // The workspace's codebase status as last fetched (all empty while nothing is known).
  virtual CodebaseStatus GetCodebaseStatus(const std::string& workspace) = 0;
};

// Creates the process-wide service on the first call; later calls give the same service.
std::shared_ptr<TarvelService> Init(Providers providers);
// The service made by Init, or none before it.
std::shared_ptr<TarvelService> Instance();

}  // namespace kemor::service::tarvel
