#include "acp-sdk/connection/connection.h"

#include "acp-sdk/connection/errors.h"
#include "base/task_pool.h"
#include "core/stable/stable.h"

namespace kemor::acp_sdk::connection {

namespace lg = common::logging;
using api::Json;

namespace {

constexpr std::string_view kSceneAcp = "acp_client";

std::optional<Json> ParseRaw(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  Json j = Json::parse(*raw, nullptr, false);
  if (j.is_discarded()) return Json(*raw);
  return j;
}

std::string RawText(const std::optional<std::string>& raw) { return raw ? *raw : std::string("null"); }

std::optional<base::Error> AsError(const std::optional<AcpError>& e) {
  if (!e) return std::nullopt;
  return ToError(*e);
}

}  // namespace

Option WithLogger(lg::Logger logger) {
  return [logger = std::move(logger)](ClientOptions& o) { o.logger = logger; };
}

Option WithJsonlLoggerPath(std::string dir) {
  return [dir = std::move(dir)](ClientOptions& o) {
    if (auto rec = OpenJsonlLogger(dir, o.logger)) o.jsonlLog = std::move(rec);
  };
}

ClientSideConnection::ClientSideConnection(std::shared_ptr<api::Client> client, ClientOptions options)
    : client_(std::move(client)), logger_(std::move(options.logger)), jsonlLog_(std::move(options.jsonlLog)) {}

std::shared_ptr<ClientSideConnection> ClientSideConnection::NewWithStream(const base::Context& ctx,
                                                                          std::shared_ptr<api::Client> client,
                                                                          std::shared_ptr<ReadCloser> peerInput,
                                                                          std::shared_ptr<WriteCloser> peerOutput,
                                                                          int streamType, const std::vector<Option>& options) {
  ClientOptions opts;
  for (const auto& o : options) o(opts);
  std::shared_ptr<ClientSideConnection> c(new ClientSideConnection(std::move(client), std::move(opts)));
  c->wg_.Add(1);
  base::Go([raw = c.get()] { raw->Worker(); });
  c->RegisterHandlers();
  auto conn = std::make_shared<Connection>(std::move(peerInput), std::move(peerOutput));
  std::weak_ptr<ClientSideConnection> weak = c;
  c->conn_ = RpcLink::Start(
      ctx, std::move(conn), streamType,
      [weak](const base::Context& linkCtx, const std::shared_ptr<RpcLink>& link, RpcMessage msg) {
        if (auto self = weak.lock()) self->Handle(linkCtx, link, std::move(msg));
      },
      c->logger_);
  // Once the link has disconnected, the queued notifications are finished and the worker stops.
  c->watcher_ = c->conn_->Done().OnDone([weak] {
    base::Go([weak] {
      if (auto self = weak.lock()) self->CloseDispatcher();
    });
  });
  return c;
}

std::shared_ptr<ClientSideConnection> NewClientSideConnectionWithStream(const base::Context& ctx,
                                                                        std::shared_ptr<api::Client> client,
                                                                        std::shared_ptr<ReadCloser> peerInput,
                                                                        std::shared_ptr<WriteCloser> peerOutput,
                                                                        int streamType, const std::vector<Option>& options) {
  return ClientSideConnection::NewWithStream(ctx, std::move(client), std::move(peerInput), std::move(peerOutput), streamType,
                                             options);
}

std::shared_ptr<ClientSideConnection> NewClientSideConnection(const base::Context& ctx, std::shared_ptr<api::Client> client,
                                                              std::shared_ptr<ReadCloser> peerInput,
                                                              std::shared_ptr<WriteCloser> peerOutput,
                                                              const std::vector<Option>& options) {
  return ClientSideConnection::NewWithStream(ctx, std::move(client), std::move(peerInput), std::move(peerOutput),
                                             StreamTypePlain, options);
}

ClientSideConnection::~ClientSideConnection() {
  watcher_ = base::StopCallback();
  (void)Close();
}

const base::Context& ClientSideConnection::Done() const { return conn_->Done(); }

// ---- incoming traffic

template <class Req, class Resp>
void ClientSideConnection::Register(const std::string& method,
                                    base::Result<Resp> (api::Client::*fn)(const base::Context&, const Req&)) {
  handlers_[method] = [this, method, fn](const base::Context& ctx, const std::optional<std::string>& params)
      -> std::pair<std::optional<Json>, std::optional<AcpError>> {
    auto req = api::Unmarshal<Req>(RawText(params));
    if (!req) {
      logger_.Errorw("failed to unmarshal request params", {lg::Str("method", method), lg::Str("error", req.error().String())});
      return {std::nullopt, NewInvalidParams()};
    }
    auto resp = ((*client_).*fn)(ctx, *req);
    if (!resp) {
      logger_.Errorw("handle request", {lg::Str("method", method), lg::Str("error", resp.error().String()),
                                        lg::Str("params", RawText(params))});
      return {std::nullopt, ToAcpError(resp.error())};
    }
    return {Json(*resp), std::nullopt};
  };
}

void ClientSideConnection::RegisterNotification(const std::string& method) {
  handlers_[method] = [this, method](const base::Context& ctx, const std::optional<std::string>& params)
      -> std::pair<std::optional<Json>, std::optional<AcpError>> {
    api::SessionUpdateRequest req;
    if (params) {
      auto decoded = api::Unmarshal<api::SessionUpdateRequest>(*params);
      if (!decoded) {
        logger_.Errorw("failed to unmarshal request param for notification",
                       {lg::Str("method", method), lg::Str("params", *params), lg::Str("error", decoded.error().String())});
        return {std::nullopt, NewInvalidParams()};
      }
      req = std::move(*decoded);
    }
    if (auto st = client_->Update(ctx, req); !st) {
      logger_.Infow("Receive acp request",
                    {lg::Str("method", method), lg::Str("params", RawText(params)), lg::Str("error", st.error().String())});
      return {std::nullopt, ToAcpError(st.error())};
    }
    return {std::nullopt, std::nullopt};
  };
}

void ClientSideConnection::RegisterHandlers() {
  using C = api::Client;
  Register<api::ReadTextFileRequest, api::ReadTextFileResponse>("fs/read_text_file", &C::ReadTextFile);
  Register<api::WriteTextFileRequest, api::WriteTextFileResponse>("fs/write_text_file", &C::WriteTextFile);
  Register<api::RequestPermissionRequest, api::RequestPermissionResponse>("session/request_permission", &C::RequestPermission);
  Register<api::CreateTerminalRequest, api::CreateTerminalResponse>("terminal/create", &C::CreateTerminal);
  Register<api::KillTerminalCommandRequest, api::KillTerminalCommandResponse>("terminal/kill", &C::KillTerminalCommand);
  Register<api::TerminalOutputRequest, api::TerminalOutputResponse>("terminal/output", &C::TerminalOutput);
  Register<api::ReleaseTerminalRequest, api::ReleaseTerminalResponse>("terminal/release", &C::ReleaseTerminal);
  Register<api::WaitForTerminalExitRequest, api::WaitForTerminalExitResponse>("terminal/wait_for_exit",
                                                                              &C::WaitForTerminalExit);
  RegisterNotification("session/update");
  extMethodHandler_ = [this](const base::Context& ctx, const std::optional<std::string>& p) { return HandleExtMethod(ctx, p); };
  extNotifyHandler_ = [this](const base::Context& ctx, const std::optional<std::string>& p) {
    return HandleExtNotification(ctx, p);
  };
}

std::pair<std::optional<Json>, std::optional<AcpError>> ClientSideConnection::HandleExtMethod(
    const base::Context& ctx, const std::optional<std::string>& params) {
  auto req = api::Unmarshal<api::ExtMethodRequest>(RawText(params));
  if (!req) {
    logger_.Errorw("failed to unmarshal ext method", {lg::Str("error", req.error().String())});
    return {std::nullopt, NewInvalidParams()};
  }
  if (req->Method.starts_with("_")) req->Method.erase(0, 1);
  auto resp = client_->ExtMethod(ctx, *req);
  if (!resp) {
    logger_.Errorw("failed to call ext-method", {lg::Str("method", req->Method), lg::Str("params", RawText(params)),
                                                 lg::Str("err", resp.error().String())});
    return {std::nullopt, ToAcpError(resp.error())};
  }
  return {Json(*resp), std::nullopt};
}

std::pair<std::optional<Json>, std::optional<AcpError>> ClientSideConnection::HandleExtNotification(
    const base::Context& ctx, const std::optional<std::string>& params) {
  auto req = api::Unmarshal<api::ExtNotificationRequest>(RawText(params));
  if (!req) {
    logger_.Errorw("failed to unmarshal ext notification", {lg::Str("error", req.error().String())});
    return {std::nullopt, NewInvalidParams()};
  }
  if (req->Method.starts_with("_")) req->Method.erase(0, 1);
  client_->ExtNotification(ctx, *req);
  return {std::nullopt, std::nullopt};
}

std::pair<std::optional<Json>, std::optional<AcpError>> ClientSideConnection::Dispatch(const base::Context& ctx,
                                                                                       const std::string& method,
                                                                                       const std::optional<std::string>& params,
                                                                                       bool isNotif) {
  if (jsonlLog_) {
    if (isNotif) {
      jsonlLog_->LogNotification(method, "", ParseRaw(params));
    } else {
      jsonlLog_->LogRequest(method, "", ParseRaw(params));
    }
  }
  if (!params) return {std::nullopt, NewInvalidParams()};
  if (auto it = handlers_.find(method); it != handlers_.end()) {
    auto out = it->second(ctx, params);
    if (!isNotif && jsonlLog_) jsonlLog_->LogResponse(method, "", out.first, AsError(out.second));
    return out;
  }
  if (method.starts_with("_")) {
    const HandlerFunc& ext = isNotif ? extNotifyHandler_ : extMethodHandler_;
    if (ext) {
      auto out = ext(ctx, params);
      if (jsonlLog_) jsonlLog_->LogResponse(method, "", out.first, AsError(out.second));
      return out;
    }
    logger_.Errorw("unsupported ext", {lg::Str("method", method)});
  }
  return {std::nullopt, NoMethodError()};
}

void ClientSideConnection::ProcessItem(const RequestItem& item) {
  auto [result, err] = Dispatch(item.ctx, item.method, item.params, item.isNotif);
  if (err) {
    logger_.Errorw("dispatch failed",
                   {lg::Str("id", item.reqId.Json()), lg::Str("method", item.method), lg::Str("error", err->Message)});
    if (!item.isNotif) {
      if (auto st = item.conn->ReplyError(item.reqId, err->Code, err->Message); !st) {
        logger_.Errorw("failed to send error reply", {lg::Str("id", item.reqId.Json()), lg::Str("method", item.method),
                                                      lg::Str("reply_error", st.error().String())});
      }
    }
    return;
  }
  if (item.isNotif) return;
  std::string text;
  try {
    text = result ? result->dump() : std::string("null");
  } catch (const std::exception& e) {
    logger_.Errorw("failed to send reply", {lg::Str("id", item.reqId.Json()), lg::Str("method", item.method),
                                            lg::Str("reply_error", api::DecodeErrorText(e))});
    return;
  }
  if (auto st = item.conn->Reply(item.reqId, text); !st) {
    logger_.Errorw("failed to send reply", {lg::Str("id", item.reqId.Json()), lg::Str("method", item.method),
                                            lg::Str("reply_error", st.error().String())});
  }
}

void ClientSideConnection::Handle(const base::Context& ctx, const std::shared_ptr<RpcLink>& link, RpcMessage msg) {
  RequestItem item{ctx, link, msg.Id, std::move(msg.Method), std::move(msg.Params), msg.IsNotification};
  if (item.isNotif) {
    // Waits while the queue is full, which holds up the reading. A queue closed meanwhile drops it.
    if (!queue_.Send(std::move(item))) logger_.Debug("notification dropped: the connection is closing");
    return;
  }
  std::weak_ptr<ClientSideConnection> weak = weak_from_this();
  core::stable::GoSafe(
      ctx,
      [weak, item = std::move(item)] {
        if (auto self = weak.lock()) self->ProcessItem(item);
      },
      kSceneAcp);
}

void ClientSideConnection::Worker() {
  for (;;) {
    auto item = queue_.Recv();
    if (!item) break;
    try {
      ProcessItem(*item);
    } catch (const std::exception& e) {
      logger_.Errorw("notification handler failed", {lg::Str("method", item->method), lg::Str("error", e.what())});
    }
  }
  wg_.Done();
}

void ClientSideConnection::CloseDispatcher() {
  std::call_once(dispatcherCloseOnce_, [&] {
    queue_.Close();
    wg_.Wait();
  });
}

// ---- outgoing traffic

template <class Resp, class Req>
base::Result<Resp> ClientSideConnection::Request(const base::Context& ctx, const std::string& method,
                                                 const std::string& sessionId, const Req& req) {
  if (closed_.load()) return base::Fail(ErrConnectionClosed);
  std::string params;
  Json paramsJson;
  try {
    paramsJson = req;
    params = paramsJson.dump();
  } catch (const std::exception& e) {
    return base::Fail(api::DecodeErrorText(e));
  }
  if (jsonlLog_) jsonlLog_->LogRequest(method, sessionId, paramsJson);
  auto fail = [&](const base::Error& err) -> base::Result<Resp> {
    if (jsonlLog_) jsonlLog_->LogResponse(method, sessionId, std::nullopt, err);
    return base::Fail(err);
  };
  auto raw = conn_->Call(ctx, method, params);
  if (!raw) return fail(raw.error());
  auto resp = api::Unmarshal<Resp>(*raw);
  if (!resp) return fail(resp.error());
  if (jsonlLog_) {
    std::string sid = sessionId;
    if constexpr (std::is_same_v<Resp, api::NewSessionResponse>) sid = resp->SessionId;
    jsonlLog_->LogResponse(method, sid, Json(*resp), std::nullopt);
  }
  return resp;
}

template <class Req>
base::Status ClientSideConnection::Notification(const std::string& method, const std::string& sessionId, const Req& req) {
  Json paramsJson;
  std::string params;
  try {
    paramsJson = req;
    params = paramsJson.dump();
  } catch (const std::exception& e) {
    return base::Fail(api::DecodeErrorText(e));
  }
  if (jsonlLog_) jsonlLog_->LogNotification(method, sessionId, paramsJson);
  return conn_->Notify(method, params);
}

base::Result<api::InitializeResponse> ClientSideConnection::Initialize(const base::Context& ctx,
                                                                       const api::InitializeRequest& req) {
  return Request<api::InitializeResponse>(ctx, "initialize", "", req);
}

base::Result<api::AuthenticateResponse> ClientSideConnection::Authenticate(const base::Context& ctx,
                                                                           const api::AuthenticateRequest& req) {
  return Request<api::AuthenticateResponse>(ctx, "authenticate", "", req);
}

base::Result<api::NewSessionResponse> ClientSideConnection::New(const base::Context& ctx, const api::NewSessionRequest& req) {
  return Request<api::NewSessionResponse>(ctx, "session/new", "", req);
}

base::Result<api::LoadResponse> ClientSideConnection::Load(const base::Context& ctx, const api::LoadRequest& req) {
  return Request<api::LoadResponse>(ctx, "session/load", req.SessionId, req);
}

base::Result<api::PromptResponse> ClientSideConnection::Prompt(const base::Context& ctx, const api::PromptRequest& req) {
  return Request<api::PromptResponse>(ctx, "session/prompt", req.SessionId, req);
}

base::Result<api::SetSessionModeResponse> ClientSideConnection::SetSessionMode(const base::Context& ctx,
                                                                               const api::SetSessionModeRequest& req) {
  return Request<api::SetSessionModeResponse>(ctx, "session/set_mode", req.SessionId, req);
}

base::Result<api::SetSessionModelResponse> ClientSideConnection::SetSessionModel(const base::Context& ctx,
                                                                                 const api::SetSessionModelRequest& req) {
  return Request<api::SetSessionModelResponse>(ctx, "session/set_model", req.SessionId, req);
}

base::Result<api::ExtMethodResponse> ClientSideConnection::ExtMethod(const base::Context& ctx, const api::ExtMethodRequest& req) {
  auto resp = Request<api::ExtMethodResponse>(ctx, "_" + req.Method, "", req);
  if (!resp) {
    std::string params;
    try {
      params = req.Params ? req.Params->dump() : std::string("null");
    } catch (const std::exception&) {
    }
    logger_.Errorw("request agent server ext method failed",
                   {lg::Str("method", req.Method), lg::Str("params", params), lg::Str("err", resp.error().String())});
  }
  return resp;
}

void ClientSideConnection::Cancel(const base::Context&, const api::CancelNotification& req) {
  if (closed_.load()) {
    logger_.Warnw("Failed to notify session cancellation: connection closed", {lg::Str("sessionId", req.SessionId)});
    return;
  }
  if (auto st = Notification("session/cancel", req.SessionId, req); !st) {
    logger_.Warnw("Failed to notify session cancellation",
                  {lg::Str("sessionId", req.SessionId), lg::Str("err", st.error().String())});
  }
}

void ClientSideConnection::ExtNotification(const base::Context&, const api::ExtNotificationRequest& req) {
  if (closed_.load()) {
    logger_.Errorw("failed to notify method: connection closed", {lg::Str("method", req.Method)});
    return;
  }
  if (auto st = Notification("_" + req.Method, "", req); !st) {
    std::string params;
    try {
      params = req.Params ? req.Params->dump() : std::string("null");
    } catch (const std::exception&) {
    }
    logger_.Errorw("failed to notify method",
                   {lg::Str("method", req.Method), lg::Str("params", params), lg::Str("err", st.error().String())});
  }
}

base::Status ClientSideConnection::Close() {
  std::call_once(closeOnce_, [&] {
    closed_.store(true);
    std::vector<std::string> failures;
    if (conn_) {
      if (auto st = conn_->Close(); !st) {
        logger_.Errorw("failed to close jsonrpc connection", {lg::Str("error", st.error().String())});
        failures.push_back(st.error().String());
      }
    }
    CloseDispatcher();
    if (jsonlLog_) {
      if (auto st = jsonlLog_->Close(); !st) {
        logger_.Errorw("failed to close jsonl logger", {lg::Str("error", st.error().String())});
        failures.push_back(st.error().String());
      }
    }
    if (!failures.empty()) closeResult_ = base::Fail(fmt::format("{}", fmt::join(failures, "\n")));
  });
  return closeResult_;
}

}  // namespace kemor::acp_sdk::connection
