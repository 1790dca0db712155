#pragma once
// Runs an outside coding agent as a child process and speaks the protocol with it over the child's
// standard input and output; the child's standard error goes to the log. A started server offers the
// protocol operations of its connection, so that its users can treat it as the agent itself.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acp-sdk/api/client.h"
#include "acp-sdk/api/methods.h"
#include "acp-sdk/connection/connection.h"
#include "base/context.h"
#include "base/process.h"
#include "common/logging/logging.h"

namespace kemor::acp_sdk::server {

struct Command {
  std::string Path;  // a path, or a name looked up on the search path
  std::vector<std::string> Args;
  std::vector<api::EnvVariable> Env;  // on top of the engine's environment; later entries win
  KEMOR_FIELDS(io("path", s.Path); io("args", s.Args); io("env", s.Env);)
};
KEMOR_RECORD(Command);

struct Options {
  server::Command Command;
  std::shared_ptr<api::Client> Client;
  common::logging::Logger Logger = common::logging::Default();
  std::string AcpLogDir;  // empty: the recorder's default folder
};
using Option = std::function<void(Options&)>;
Option WithCommand(Command command);
Option WithClient(std::shared_ptr<api::Client> client);
Option WithLogger(common::logging::Logger logger);
Option WithAcpLogDir(std::string dir);

class AcpServer {
 public:
  explicit AcpServer(const std::vector<Option>& options);
  ~AcpServer();
  AcpServer(const AcpServer&) = delete;
  AcpServer& operator=(const AcpServer&) = delete;

  // Starts the child and opens the connection; success at once when already connected; "server is
  // closed" after Close.
  base::Status Connect();
  // Whether the child still runs and its connection is open; logs why not.
  bool IsHealthy();
  // Closes the connection and kills the child, waiting for it; once (later calls succeed).
  base::Status Close();

  // The connection's operations; without a connection the requests fail with "connection is closed" and
  // the notifications do nothing.
  base::Result<api::InitializeResponse> Initialize(const base::Context& ctx, const api::InitializeRequest& req);
  base::Result<api::AuthenticateResponse> Authenticate(const base::Context& ctx, const api::AuthenticateRequest& req);
  base::Result<api::NewSessionResponse> New(const base::Context& ctx, const api::NewSessionRequest& req);
  base::Result<api::LoadResponse> Load(const base::Context& ctx, const api::LoadRequest& req);
  base::Result<api::PromptResponse> Prompt(const base::Context& ctx, const api::PromptRequest& req);
  void Cancel(const base::Context& ctx, const api::CancelNotification& req);
  base::Result<api::SetSessionModeResponse> SetSessionMode(const base::Context& ctx, const api::SetSessionModeRequest& req);
  base::Result<api::SetSessionModelResponse> SetSessionModel(const base::Context& ctx, const api::SetSessionModelRequest& req);
  base::Result<api::ExtMethodResponse> ExtMethod(const base::Context& ctx, const api::ExtMethodRequest& req);
  void ExtNotification(const base::Context& ctx, const api::ExtNotificationRequest& req);

  // The child's process id; 0 when none is known.
  int Pid();
  // The current connection (none before Connect and after Close).
  std::shared_ptr<connection::ClientSideConnection> Conn();

  // Longest standard-error line read; a longer one ends the reading with "capture stderr failed".
  static constexpr size_t kMaxStderrLine = 1u << 20;

 private:
  server::Command command_;
  std::shared_ptr<api::Client> client_;
  std::shared_ptr<connection::ClientSideConnection> conn_;
  std::shared_ptr<base::Process> cmd_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  common::logging::Logger logger_;
  std::string acpLogDir_;
  std::mutex mu_;
  bool closed_ = false;
  int pid_ = 0;
};

std::unique_ptr<AcpServer> NewAcpServer(const std::vector<Option>& options);

// The ends of a child's standard output and input as the streams of a connection.
std::shared_ptr<connection::ReadCloser> NewChildStdout(std::shared_ptr<base::Process> p);
std::shared_ptr<connection::WriteCloser> NewChildStdin(std::shared_ptr<base::Process> p);

}  // namespace kemor::acp_sdk::server
