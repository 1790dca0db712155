#include "acp-sdk/server/server.h"

#include "acp-sdk/connection/jsonrpc.h"
#include "base/chan.h"
#include "base/task_pool.h"
#include "util/record_io.h"

namespace kemor::acp_sdk::server {

namespace lg = common::logging;

KEMOR_RECORD_JSON(Command)

Option WithCommand(Command command) {
  return [command = std::move(command)](Options& o) { o.Command = command; };
}
Option WithClient(std::shared_ptr<api::Client> client) {
  return [client = std::move(client)](Options& o) { o.Client = client; };
}
Option WithLogger(lg::Logger logger) {
  return [logger = std::move(logger)](Options& o) { o.Logger = logger; };
}
Option WithAcpLogDir(std::string dir) {
  return [dir = std::move(dir)](Options& o) { o.AcpLogDir = dir; };
}

namespace {

// The child's standard output; Close wakes a blocked Read, which then reports the end.
class ChildStdout final : public connection::ReadCloser {
 public:
  explicit ChildStdout(std::shared_ptr<base::Process> p) : p_(std::move(p)) {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  }
  ~ChildStdout() override { cancel_(); }
  base::Result<std::string> Read() override {
    auto chunk = p_->Read(ctx_);
    if (!chunk) {
      if (chunk.error().Is(base::ErrClosed) || ctx_.Done()) return std::string();
      return base::Fail(chunk.error());
    }
    return chunk;
  }
  base::Status Close() override {
    cancel_();
    return base::Ok();
  }

 private:
  std::shared_ptr<base::Process> p_;
  base::Context ctx_;
  base::CancelFunc cancel_;
};

// The child's standard input.
class ChildStdin final : public connection::WriteCloser {
 public:
  explicit ChildStdin(std::shared_ptr<base::Process> p) : p_(std::move(p)) {}
  base::Status Write(std::string_view data) override { return p_->Write(data); }
  base::Status Close() override {
    p_->CloseStdin();
    return base::Ok();
  }

 private:
  std::shared_ptr<base::Process> p_;
};

std::string StatusText(const base::Result<base::ProcessResult>& r) {
  if (r) return r->State();
  if (const auto* partial = r.error().As<base::ProcessResult>()) return partial->State();
  return {};
}

}  // namespace

std::shared_ptr<connection::ReadCloser> NewChildStdout(std::shared_ptr<base::Process> p) {
  return std::make_shared<ChildStdout>(std::move(p));
}
std::shared_ptr<connection::WriteCloser> NewChildStdin(std::shared_ptr<base::Process> p) {
  return std::make_shared<ChildStdin>(std::move(p));
}

AcpServer::AcpServer(const std::vector<Option>& options) {
  Options o;
  for (const auto& opt : options) opt(o);
  command_ = std::move(o.Command);
  client_ = std::move(o.Client);
  logger_ = std::move(o.Logger);
  acpLogDir_ = std::move(o.AcpLogDir);
}

std::unique_ptr<AcpServer> NewAcpServer(const std::vector<Option>& options) { return std::make_unique<AcpServer>(options); }

AcpServer::~AcpServer() { (void)Close(); }

base::Status AcpServer::Connect() {
  std::lock_guard lock(mu_);
  if (conn_) return base::Ok();
  if (closed_) return base::Fail("server is closed");
  auto [ctx, cancel] = base::WithCancel(base::Background());

  base::ProcessOptions po;
  po.argv.push_back(command_.Path);
  po.argv.insert(po.argv.end(), command_.Args.begin(), command_.Args.end());
  for (const auto& v : command_.Env) {
    po.extra_env.push_back(v.Name + "=" + v.Value);
  }
  po.max_output = 64 * 1024;  // of standard error kept for the exit status; the lines go to the log
  po.max_stderr_line = kMaxStderrLine;
  lg::Logger logger = logger_;
  po.on_stderr_line = [logger](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    logger.Warnw("agent stderr", {lg::Str("line", line)});
  };
  po.on_stderr_error = [logger](const base::Error& err) {
    logger.Errorw("capture stderr failed", {lg::Str("error", err.String())});
  };
  auto started = base::Process::Start(ctx, std::move(po));
  if (!started) {
    cancel();
    return base::Fail(started.error());
  }
  std::shared_ptr<base::Process> proc(std::move(*started));
  ctx_ = ctx;
  cancel_ = cancel;
  cmd_ = proc;
  pid_ = proc->Pid();
  logger_.Infow("acp-server process started", {lg::Int("pid", pid_)});

  conn_ = connection::NewClientSideConnection(
      ctx, client_, NewChildStdout(proc), NewChildStdin(proc),
      {connection::WithLogger(logger_), connection::WithJsonlLoggerPath(acpLogDir_)});
  return base::Ok();
}

bool AcpServer::IsHealthy() {
  std::lock_guard lock(mu_);
  if (closed_) {
    if (pid_ != 0) logger_.Warnw("acp-server is unhealthy: server is closed", {lg::Int("pid", pid_)});
    return false;
  }
  if (!cmd_) {
    if (pid_ != 0) logger_.Warnw("acp-server is unhealthy: process is nil", {lg::Int("pid", pid_)});
    return false;
  }
  // A child that ended but is not known to be gone counts as present, as an unreaped one would; its end
  // shows in the connection below. The probe never reaches a reused pid.
  if (auto probe = cmd_->Probe(); !probe && !probe.error().Is(base::ErrProcessDone)) {
    logger_.Warnw("acp-server is unhealthy: process does not exist or is inaccessible", {lg::Int("pid", pid_)});
    return false;
  }
  if (!conn_) {
    logger_.Warnw("acp-server is unhealthy: connection is nil", {lg::Int("pid", pid_)});
    return false;
  }
  if (conn_->Done().Done()) {
    logger_.Warnw("acp-server is unhealthy: connection is disconnected", {lg::Int("pid", pid_)});
    return false;
  }
  if (cmd_->Exited()) {
    logger_.Warnw("acp-server is unhealthy: process has exited", {lg::Int("pid", pid_)});
    return false;
  }
  return true;
}

base::Status AcpServer::Close() {
  std::shared_ptr<connection::ClientSideConnection> conn;
  base::CancelFunc cancel;
  std::shared_ptr<base::Process> cmd;
  int pid = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
    conn = std::exchange(conn_, nullptr);
    cancel = std::exchange(cancel_, nullptr);
    cmd = std::exchange(cmd_, nullptr);
    ctx_ = base::Background();
    pid = std::exchange(pid_, 0);
  }
  logger_.Infow("closing acp-server connection", {lg::Int("pid", pid)});
  std::optional<base::Error> kept;
  if (conn) {
    if (auto st = conn->Close(); !st) {
      logger_.Errorw("close acp-server connection failed", {lg::Str("error", st.error().String())});
      kept = st.error();
    }
  }
  if (cancel) cancel();
  if (cmd) {
    logger_.Infow("closing acp-server connection for cancel", {lg::Int("pid", pid)});
    cmd->Kill();
    base::Chan<base::Result<base::ProcessResult>> done(1);
    base::Go([cmd, done]() mutable { (void)done.Send(cmd->Wait(base::Background())); });
    auto waited = done.RecvFor(std::chrono::seconds(2));
    auto fields = [&](const base::Result<base::ProcessResult>& r) {
      std::vector<lg::Field> f{lg::Int("pid", pid), lg::Str("status", StatusText(r))};
      if (!r) f.push_back(lg::Str("error", r.error().String()));
      return f;
    };
    if (waited) {
      logger_.Infow("acp-server process terminated", fields(*waited));
    } else {
      logger_.Warnw("closing acp-server connection timed out, killing process", {lg::Int("pid", pid)});
      cmd->Kill();
      auto r = done.Recv();
      if (r) logger_.Infow("acp-server process killed", fields(*r));
    }
  }
  if (kept) return base::Fail(*kept);
  return base::Ok();
}

int AcpServer::Pid() {
  std::lock_guard lock(mu_);
  return pid_;
}

std::shared_ptr<connection::ClientSideConnection> AcpServer::Conn() {
  std::lock_guard lock(mu_);
  return conn_;
}

base::Result<api::InitializeResponse> AcpServer::Initialize(const base::Context& ctx, const api::InitializeRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->Initialize(ctx, req);
}
base::Result<api::AuthenticateResponse> AcpServer::Authenticate(const base::Context& ctx, const api::AuthenticateRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->Authenticate(ctx, req);
}
base::Result<api::NewSessionResponse> AcpServer::New(const base::Context& ctx, const api::NewSessionRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->New(ctx, req);
}
base::Result<api::LoadResponse> AcpServer::Load(const base::Context& ctx, const api::LoadRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->Load(ctx, req);
}
base::Result<api::PromptResponse> AcpServer::Prompt(const base::Context& ctx, const api::PromptRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->Prompt(ctx, req);
}
void AcpServer::Cancel(const base::Context& ctx, const api::CancelNotification& req) {
  if (auto c = Conn()) c->Cancel(ctx, req);
}
base::Result<api::SetSessionModeResponse> AcpServer::SetSessionMode(const base::Context& ctx,
                                                                    const api::SetSessionModeRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->SetSessionMode(ctx, req);
}
base::Result<api::SetSessionModelResponse> AcpServer::SetSessionModel(const base::Context& ctx,
                                                                      const api::SetSessionModelRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->SetSessionModel(ctx, req);
}
base::Result<api::ExtMethodResponse> AcpServer::ExtMethod(const base::Context& ctx, const api::ExtMethodRequest& req) {
  auto c = Conn();
  if (!c) return base::Fail(connection::ErrConnectionClosed);
  return c->ExtMethod(ctx, req);
}
void AcpServer::ExtNotification(const base::Context& ctx, const api::ExtNotificationRequest& req) {
  if (auto c = Conn()) c->ExtNotification(ctx, req);
}

}  // namespace kemor::acp_sdk::server
