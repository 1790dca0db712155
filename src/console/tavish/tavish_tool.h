#pragma once
// TavishTool: the console's driver of its link to the engine. It starts (or finds) the engine, keeps
// one framed unix-socket connection with its receive loop, health check and reconnection, answers
// what the engine pushes through a callback handler and keeps the pending chat requests.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "console/tavish/callbacks.h"
#include "console/tavish/messages.h"
#include "console/tavish/unix_socket_connection.h"

namespace kemor::console::tavish {

class TavishTool;

struct TavishOptions {
  // Starts the engine in this process; null: the engine's start routine.
  std::function<void(const base::Context&)> ServerStartFunc;
  int AuthTimeout = 0;          // seconds, 60 when zero or below
  int ProjectLoadTimeout = 0;   // seconds, 10
  int ChatTimeout = 0;          // seconds, 300
  int MaxConcurrentChats = 0;   // 1000 when zero or below
  std::shared_ptr<tavish::CallbackHandler> CallbackHandler;  // null: DefaultCallbackHandler
};

// The login that runs once the link is up (the console's auth package installs it from main). With
// connect-only it must find a cached login. Without one installed, every start fails "not logged in".
using LoginFunc = std::function<base::Status(TavishTool& tool, bool connectOnly)>;
void SetLoginFunc(LoginFunc fn);
LoginFunc GetLoginFunc();

// Fixed waits of the link; tests shorten the real-time ones.
struct LinkTimings {
  std::chrono::milliseconds DialTimeout{5000};
  std::chrono::milliseconds PingTimeout{5000};
  base::Duration HealthInterval = std::chrono::seconds(60);
  base::Duration StartupPoll = std::chrono::milliseconds(500);
  base::Duration InitializeReply = std::chrono::seconds(30);  // the engine's answer to a project's initialize
};

// The engine's work folder (the global work dir) and the socket in it.
std::string SocketPath();

// Links <work>/cache/db to the shared client cache's chat database folder <home>/SharedClientCache/cache/db.
// An existing real folder is moved to cache/db.bak, or to the first free cache/db.bak.N when that exists.
void setupSharedDB(const std::string& workDir, const std::string& homeDir);

class TavishTool : public std::enable_shared_from_this<TavishTool> {
 public:
  static std::shared_ptr<TavishTool> NewTavishToolWithOptions(TavishOptions options);
  ~TavishTool();

  // Starts or finds the engine, connects, sends the first initialize, starts the health check and logs in.
  base::Status startTavishExInternal(bool connectOnly, std::optional<std::string> initialWorkspace = std::nullopt);
  void Shutdown();

  // Sends one request on the first connection; does not wait for the reply.
  base::Status SendMessageToServer(const std::string& method, const Json& params);
  // Answers a message of the first connection with success.
  void SendSuccessResponse(const std::optional<Json>& id);
  // Waits until no chat request is pending; ctx none: the tool's context.
  base::Status WaitForAllRequests(std::optional<base::Context> ctx = std::nullopt);
  // duration zero or below: ChatTimeout seconds.
  base::Status WaitForAllRequestsWithTimeout(base::Duration d);
  // A chat request that stays pending until its chat/finish; takes a chat slot (waiting for one).
  base::Status RegisterPendingRequest(const std::string& requestId, const base::Context& ctx);
  void releaseAllPendingRequests(const std::string& reason);

  const TavishOptions& Options() const { return options_; }
  size_t PendingCount();
  bool Connected();
  void SetTimings(LinkTimings t) { timings_ = t; }
  // Blocks until every task of the tool has ended or limit passes (real time); true when idle.
  bool WaitIdle(std::chrono::milliseconds limit);
  // Stops the login's token refresh at shutdown.
  void SetTokenRefreshStop(std::function<void()> stop);
  // The tool's root context (ends with Shutdown or the console's signal).
  const base::Context& Ctx() const { return ctx_; }

  // Opens the project on a connection of its own whose first initialize names it (one folder: the path
  // as given, the name) and reads the engine's answer: a refusal fails with the engine's error.
  base::Status Initialize(const std::string& repoPath, const std::string& projectName);
  // Open project connections.
  size_t ProjectConnections();
  // Before-load hook, Initialize, the project-load pause, after-load hook.
  base::Status LoadProject(const std::string& repoPath, const std::string& projectName);

 private:
  explicit TavishTool(TavishOptions options);

  base::Status waitForServerStartup();
  base::Status connectUnixSocket();
  base::Status sendInitializeMessage();
  void startHealthCheck();
  void stopHealthCheckLocked();
  void reconnect();
  void receiveUnixSocket(std::shared_ptr<UnixSocketConnection> conn);
  void handleMessage(const std::shared_ptr<UnixSocketConnection>& conn, const EngineMessage& msg);
  // Answers the tool call: a synchronous one with its result, an asynchronous one with an acknowledgement
  // followed by `tool/invokeResult`.
  void handleToolInvoke(const std::shared_ptr<UnixSocketConnection>& conn, const EngineMessage& msg);
  // Requests and answers on a given connection, written under mutex_.
  base::Status sendRequestOn(const std::shared_ptr<UnixSocketConnection>& conn, const std::string& method,
                             const Json& params, std::string* id = nullptr);
  void replyOn(const std::shared_ptr<UnixSocketConnection>& conn, const Json& id, std::string_view result);
  // Hands an answer to the request waiting for it; false when none waits.
  bool deliverReply(const EngineMessage& msg);
  void releasePendingRequest(const std::string& requestId);
  // Sends a message on the current connection under mutex_.
  base::Status SendFramedLocked(const std::string& body);
  // Runs fn in a task of its own, counted for WaitIdle.
  void Spawn(std::function<void()> fn);

  base::Context ctx_;
  base::CancelFunc cancel_;
  std::shared_ptr<UnixSocketConnection> unixConn_;
  std::mutex mutex_;
  std::condition_variable pendingCv_;
  size_t pendingCount_ = 0;  // wg
  std::map<std::string, base::Chan<bool>> requestChanMap_;
  TavishOptions options_;
  std::shared_ptr<CallbackHandler> callbacks_;
  base::Chan<char> chatSemaphore_;
  bool closing_ = false;
  std::optional<base::CancelFunc> healthCheckStop_;
  std::optional<std::string> initialWorkspace_;
  std::vector<std::shared_ptr<UnixSocketConnection>> projectConns_;
  std::map<std::string, base::Chan<EngineMessage>> replyWaiters_;
  bool reconnecting_ = false;
  LinkTimings timings_;
  std::function<void()> tokenRefreshStop_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;
};

}  // namespace kemor::console::tavish
