#include "console/tavish/tavish_tool.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/task_pool.h"
#include "cmd/cmd.h"
#include "console/output/output.h"
#include "console/tavish/messages.h"
#include "console/util/util.h"
#include "global/global.h"

namespace kemor::console::tavish {

namespace fs = std::filesystem;
using output::Data;
using output::Print;

namespace {

std::mutex g_loginMu;
LoginFunc g_login;

constexpr int kMaxHealthFailures = 3;
constexpr int kMaxReconnectAttempts = 10;
constexpr auto kMaxBackoff = std::chrono::seconds(30);
constexpr int kStartupTries = 30;

// Go's text of a duration, for the whole and fractional seconds the link prints.
std::string DurationText(base::Duration d) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(d).count();
  if (ms % 1000 == 0) {
    auto s = ms / 1000;
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m{}s", s / 60, s % 60);
    return fmt::format("{}h{}m{}s", s / 3600, (s % 3600) / 60, s % 60);
  }
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

// The initialize request with a new id; fails when the parameters are not valid UTF-8.
base::Result<std::string> InitializeRequest(const std::optional<std::string>& workspace, const std::string& name,
                                            std::string* id = nullptr) {
  InitializeParams p{{}, "Visual Studio", "Visual Studio", "17.12", "0.1.3.1", true};
  if (workspace) p.workspaceFolders.push_back({*workspace, name});
  auto params = ParamsText(Json(p));
  if (!params) return base::Fail(params.error());
  return RequestText("initialize", std::move(*params), id);
}

}  // namespace

void SetLoginFunc(LoginFunc fn) {
  std::lock_guard lock(g_loginMu);
  g_login = std::move(fn);
}

LoginFunc GetLoginFunc() {
  std::lock_guard lock(g_loginMu);
  return g_login;
}

std::string SocketPath() { return (fs::path(global::WorkDir) / "kemor.sock").string(); }

std::shared_ptr<TavishTool> TavishTool::NewTavishToolWithOptions(TavishOptions options) {
  return std::shared_ptr<TavishTool>(new TavishTool(std::move(options)));
}

TavishTool::TavishTool(TavishOptions options) : chatSemaphore_(options.MaxConcurrentChats > 0 ? options.MaxConcurrentChats : 1000) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  if (global::WorkDir.empty()) {
    if (auto cfg = util::UserConfigDir()) {
      fs::path work = fs::path(*cfg) / "Kemor" / "kemorcli";
      std::error_code ec;
      fs::create_directories(work, ec);
      ::chmod(work.c_str(), 0700);
      global::WorkDir = work.string();
      ::setenv("KEMOR_HOME", global::WorkDir.c_str(), 1);
    }
  }
  if (!global::WorkDir.empty()) setupSharedDB(global::WorkDir, fs::path(global::WorkDir).parent_path().string());
  if (!options.ServerStartFunc) {
    options.ServerStartFunc = [](const base::Context&) {
      ::kemor::cmd::SetHostOwnsSignals(true);  // the console's own signal task handles them
      ::kemor::cmd::StartServer();
    };
  }
  if (options.AuthTimeout <= 0) options.AuthTimeout = 60;
  if (options.ProjectLoadTimeout <= 0) options.ProjectLoadTimeout = 10;
  if (options.ChatTimeout <= 0) options.ChatTimeout = 300;
  if (!options.CallbackHandler) options.CallbackHandler = std::make_shared<DefaultCallbackHandler>();
  callbacks_ = options.CallbackHandler;
  options_ = std::move(options);
}

TavishTool::~TavishTool() { cancel_(); }

void TavishTool::Spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  // Each task keeps the tool alive until it ends.
  auto self = shared_from_this();
  base::Go([self, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
    }
    std::lock_guard lock(self->tasksMu_);
    if (--self->tasks_ == 0) self->tasksCv_.notify_all();
  });
}

bool TavishTool::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(tasksMu_);
  return tasksCv_.wait_for(lock, limit, [&] { return tasks_ == 0; });
}

void TavishTool::SetTokenRefreshStop(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  tokenRefreshStop_ = std::move(stop);
}

bool TavishTool::Connected() {
  std::lock_guard lock(mutex_);
  return unixConn_ != nullptr;
}

base::Status TavishTool::startTavishExInternal(bool connectOnly, std::optional<std::string> initialWorkspace) {
  {
    std::lock_guard lock(mutex_);
    initialWorkspace_ = std::move(initialWorkspace);
  }
  if (connectOnly) {
    Print(output::LevelInfo, "connection", "Connecting to existing zarn server...");
    if (auto st = connectUnixSocket(); !st) return base::Fail(st.error().Wrap("failed to connect Unix socket"));
  } else {
    Print(output::LevelInfo, "server", "Starting tavish server...");
    if (!options_.ServerStartFunc) return base::Fail("ServerStartFunc is nil, cannot start server");
    // The engine runs as a task until the process ends; nobody waits for it.
    base::Go([start = options_.ServerStartFunc, ctx = ctx_] { start(ctx); });
    Print(output::LevelInfo, "server", "Waiting for server to initialize...");
    if (auto st = waitForServerStartup(); !st) return base::Fail(st.error().Wrap("server startup failed"));
    Print(output::LevelSuccess, "server", "Server initialization completed.");
  }
  if (auto st = sendInitializeMessage(); !st) return base::Fail(st.error().Wrap("failed to send initialize message"));
  startHealthCheck();
  LoginFunc login = GetLoginFunc();
  if (!login) {
    if (connectOnly) {
      return base::Fail("not logged in. Please login via Kemor.app first, or run without --connect-only to start authentication");
    }
    return base::Fail("not logged in: no login is available in this build");
  }
  return login(*this, connectOnly);
}

base::Status TavishTool::waitForServerStartup() {
  Print(output::LevelInfo, "connection", "Attempting to connect to Unix socket...");
  for (int i = 0; i < kStartupTries; ++i) {
    if (connectUnixSocket()) {
      double elapsed = i * 0.5;
      Print(output::LevelSuccess, "connection", fmt::format("Connected successfully after {:.1f} seconds", elapsed),
            Data{{"elapsed", elapsed}});
      return base::Ok();
    }
    if ((i + 1) % 4 == 0) {
      double elapsed = (i + 1) * 0.5;
      Print(output::LevelInfo, "connection", fmt::format("Still waiting for server... ({:.1f} seconds)", elapsed),
            Data{{"elapsed", elapsed}});
    }
    if (!base::SleepFor(ctx_, timings_.StartupPoll)) break;
  }
  return base::Failf("failed to connect to server after {} seconds", 15);
}

base::Status TavishTool::connectUnixSocket() {
  if (global::WorkDir.empty()) return base::Fail("WorkDir not set, cannot determine socket path");
  std::string path = SocketPath();
  Print(output::LevelInfo, "socket", fmt::format("Connecting to: {}", path), Data{{"socketPath", path}});
  auto conn = UnixSocketConnection::Dial(path, timings_.DialTimeout);
  if (!conn) return base::Fail(conn.error().Wrap("failed to connect to unix socket"));
  Print(output::LevelSuccess, "socket", fmt::format("Unix socket connected successfully at {}!", path), Data{{"socketPath", path}});
  {
    std::lock_guard lock(mutex_);
    unixConn_ = *conn;
  }
  Spawn([this, c = *conn] { receiveUnixSocket(c); });
  return base::Ok();
}

base::Status TavishTool::SendFramedLocked(const std::string& body) {
  if (!unixConn_) return base::Fail("no active unix socket connection");
  return unixConn_->WriteMessage(body);
}

base::Status TavishTool::sendInitializeMessage() {
  std::lock_guard lock(mutex_);
  if (initialWorkspace_) {
    Print(output::LevelInfo, "debug", fmt::format("Sending initialize with workspace: {}", *initialWorkspace_),
          Data{{"workspace", *initialWorkspace_}});
  } else {
    Print(output::LevelInfo, "debug", "Sending initialize with empty workspace");
  }
  std::string name = initialWorkspace_ ? fs::path(*initialWorkspace_).filename().string() : "";
  auto body = InitializeRequest(initialWorkspace_, name);
  if (!body) return base::Fail(body.error().Wrap("request JSON marshal error"));
  if (auto st = SendFramedLocked(*body); !st) return base::Fail(st.error().Wrap("failed to send initialization message"));
  Print(output::LevelSuccess, "socket", fmt::format("Sent basic initialize message via Unix socket (size: {} bytes)", body->size()),
        Data{{"size", body->size()}});
  return base::Ok();
}

base::Status TavishTool::Initialize(const std::string& repoPath, const std::string& projectName) {
  {
    std::lock_guard lock(mutex_);
    if (!unixConn_) return base::Fail("Unix socket connection not established");
  }
  // The engine takes one initialize per connection: the project gets a connection of its own.
  auto dialed = UnixSocketConnection::Dial(SocketPath(), timings_.DialTimeout);
  if (!dialed) return base::Fail(dialed.error().Wrap("failed to connect to unix socket"));
  std::shared_ptr<UnixSocketConnection> conn = *dialed;
  std::string id;
  auto body = InitializeRequest(repoPath, projectName, &id);
  if (!body) {
    conn->Close();
    return base::Fail(body.error().Wrap("request JSON marshal error"));
  }
  base::Chan<EngineMessage> reply(1);
  {
    std::lock_guard lock(mutex_);
    if (closing_) {
      conn->Close();
      return base::Fail("Unix socket connection not established");
    }
    projectConns_.push_back(conn);
    replyWaiters_.emplace(id, reply);  // before the request leaves: the answer may come at once
  }
  auto forget = [&] {
    std::lock_guard lock(mutex_);
    replyWaiters_.erase(id);
    std::erase(projectConns_, conn);
    conn->Close();
  };
  Spawn([this, conn] { receiveUnixSocket(conn); });
  base::Status sent;
  {
    std::lock_guard lock(mutex_);
    sent = conn->WriteMessage(*body);
  }
  if (!sent) {
    forget();
    return base::Fail(sent.error().Wrap("failed to send initialization message"));
  }
  Print(output::LevelSuccess, "socket",
        fmt::format("Sent initialize message for project via Unix socket: {} (size: {} bytes)", projectName, body->size()),
        Data{{"project", projectName}, {"size", body->size()}});
  auto [waitCtx, cancel] = base::WithTimeout(ctx_, timings_.InitializeReply);
  auto answer = reply.Recv(waitCtx);
  cancel();
  if (!answer) {
    forget();
    if (ctx_.Done()) return base::Fail("initialize cancelled");
    return base::Failf("no answer to initialize within {}", DurationText(timings_.InitializeReply));
  }
  if (answer->error && !answer->error->is_null()) {
    forget();
    const Json& e = *answer->error;
    std::string message = e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : e.dump();
    return base::Failf("initialize refused: {}", message);
  }
  return base::Ok();
}

size_t TavishTool::ProjectConnections() {
  std::lock_guard lock(mutex_);
  return projectConns_.size();
}

base::Status TavishTool::LoadProject(const std::string& repoPath, const std::string& projectName) {
  if (auto st = callbacks_->OnBeforeProjectLoad(repoPath, projectName); !st) return base::Fail(st.error().Wrap("pre-load hook failed"));
  KEMOR_TRY(Initialize(repoPath, projectName));
  base::SleepFor(ctx_, std::chrono::seconds(options_.ProjectLoadTimeout));
  if (auto st = callbacks_->OnAfterProjectLoad(repoPath, projectName); !st) return base::Fail(st.error().Wrap("post-load hook failed"));
  return base::Ok();
}

void TavishTool::stopHealthCheckLocked() {
  if (healthCheckStop_) {
    (*healthCheckStop_)();
    healthCheckStop_.reset();
  }
}

void TavishTool::startHealthCheck() {
  base::Context hctx;
  {
    std::lock_guard lock(mutex_);
    stopHealthCheckLocked();
    base::CancelFunc stop;
    std::tie(hctx, stop) = base::WithCancel(ctx_);
    healthCheckStop_ = stop;
  }
  Spawn([this, hctx] {
    int failures = 0;
    for (;;) {
      if (!base::SleepFor(hctx, timings_.HealthInterval)) return;
      std::shared_ptr<UnixSocketConnection> conn;
      {
        std::lock_guard lock(mutex_);
        if (closing_ || !unixConn_) return;
        conn = unixConn_;
      }
      if (auto st = conn->Ping(timings_.PingTimeout); !st) {
        ++failures;
        Print(output::LevelWarning, "health",
              fmt::format("Health check failed ({}/{}): {}", failures, kMaxHealthFailures, st.error().String()));
        if (failures >= kMaxHealthFailures) {
          Print(output::LevelError, "health", "Connection appears dead, triggering reconnect");
          Spawn([this] { reconnect(); });
          return;
        }
      } else {
        if (failures > 0) Print(output::LevelSuccess, "health", "Health check recovered");
        failures = 0;
      }
    }
  });
}

void TavishTool::reconnect() {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || reconnecting_) return;
    reconnecting_ = true;
  }
  struct Clear {
    TavishTool* t;
    ~Clear() {
      std::lock_guard lock(t->mutex_);
      t->reconnecting_ = false;
    }
  } clear{this};
  {
    std::lock_guard lock(mutex_);
    stopHealthCheckLocked();
    if (unixConn_) {
      unixConn_->Close();
      unixConn_.reset();
    }
  }
  base::Duration backoff = std::chrono::seconds(1);
  for (int attempt = 1; attempt <= kMaxReconnectAttempts; ++attempt) {
    if (ctx_.Done()) {
      Print(output::LevelWarning, "reconnect", "Reconnection cancelled");
      return;
    }
    Print(output::LevelInfo, "reconnect",
          fmt::format("Attempting reconnection ({}/{}), backoff: {}", attempt, kMaxReconnectAttempts, DurationText(backoff)));
    auto st = connectUnixSocket();
    if (st) {
      auto init = sendInitializeMessage();
      if (init) {
        Print(output::LevelSuccess, "reconnect", fmt::format("Reconnected successfully after {} attempt(s)", attempt));
        startHealthCheck();
        return;
      }
      Print(output::LevelError, "reconnect", fmt::format("Reconnected but initialize failed: {}", init.error().String()));
      {
        std::lock_guard lock(mutex_);
        if (unixConn_) {
          unixConn_->Close();
          unixConn_.reset();
        }
      }
      st = init;
    }
    Print(output::LevelWarning, "reconnect", fmt::format("Reconnect attempt {} failed: {}", attempt, st.error().String()));
    if (!base::SleepFor(ctx_, backoff)) return;
    backoff = std::min<base::Duration>(backoff * 2, kMaxBackoff);
  }
  Print(output::LevelError, "reconnect", fmt::format("Failed to reconnect after {} attempts, giving up", kMaxReconnectAttempts));
  releaseAllPendingRequests("reconnection failed");
}

void TavishTool::Shutdown() {
  std::function<void()> refreshStop;
  {
    std::lock_guard lock(mutex_);
    stopHealthCheckLocked();
    refreshStop = tokenRefreshStop_;
  }
  if (refreshStop) refreshStop();
  releaseAllPendingRequests("shutdown requested");
  {
    // From here the receive loop ends quietly and nothing reconnects.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cancel_();
  std::lock_guard lock(mutex_);
  if (unixConn_) {
    unixConn_->Close();
    unixConn_.reset();
  }
  for (auto& c : projectConns_) c->Close();
  projectConns_.clear();
}

}  // namespace kemor::console::tavish
