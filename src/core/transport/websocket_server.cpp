#include "core/transport/websocket_server.h"

#include "common/logging/logging.h"
#include "core/errors/errors.h"
#include "core/stable/stable.h"
#include "core/transport/conn_peer.h"

namespace kemor::core::transport {

namespace logging = common::logging;

namespace {
std::string ClientText(const ClientPtr& c) { return fmt::format("{}", static_cast<const void*>(c.get())); }

std::string_view TrimSpace(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

std::optional<std::string> WebsocketBody(std::string_view message, std::string* warning) {
  if (!message.starts_with("Content-Length")) {
    *warning = "Unknown message header";
    return std::nullopt;
  }
  auto lf = message.find('\n');
  if (lf == std::string_view::npos) {
    *warning = "Invalid incoming message";
    return std::nullopt;
  }
  // the stated length is not read: the message holds exactly one frame
  return std::string(TrimSpace(message.substr(lf + 1)));
}

WebsocketServer::WebsocketServer(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

WebsocketServer::~WebsocketServer() { Stop(); }

std::shared_ptr<WebsocketServer> NewWebsocketServer(std::shared_ptr<Handler> handler) {
  return std::make_shared<WebsocketServer>(std::move(handler));
}

ClientPtr WebsocketServer::Serve(std::shared_ptr<Carrier> carrier) {
  auto client = std::make_shared<Client>(ConnectionTypeWebSocket);
  auto peer = std::make_shared<ConnPeer>(client.get());
  client->Bind(peer);
  auto handler = handler_;
  std::weak_ptr<WebsocketServer> weak = weak_from_this();
  RpcConn::Options options;
  options.dialect = Dialect::WebSocket;
  options.logger = logging::Named("rpc-handler");
  options.maxFrame = maxMessageSize;
  options.onEnded = [weak, client] {
    if (auto self = weak.lock()) self->Ended(client);
  };
  options.writeTimeout = writeWait;
  options.idCounter = seq_;
  if (handler) options.answersAtOnce = [handler](const WireRequest& r) { return handler->AnswersAtOnce(r.Method); };
  base::Context parent = logging::WithLogger(base::Background(), logging::Named("|Connection|"));
  auto conn = RpcConn::Create(parent, std::move(carrier), std::move(options),
                              [client, handler](const base::Context& connCtx, WireRequest req) {
                                DeliverGuarded(handler, WithClient(connCtx, client), std::move(req));
                              });
  peer->Attach(conn);
  {
    std::lock_guard lock(mu_);
    conns_[client] = conn;
  }
  if (auto m = ManagerInst()) {
    m->Register(client);
  } else if (auto ws = WsInst()) {
    ws->Register(client);
  }
  logging::Infof("Client {} is registered", ClientText(client));
  conn->Begin();
  return client;
}

// On the connection's reader thread, once it has ended.
void WebsocketServer::Ended(const ClientPtr& client) {
  std::shared_ptr<RpcConn> conn;
  {
    std::lock_guard lock(mu_);
    if (auto it = conns_.find(client); it != conns_.end()) {
      conn = std::move(it->second);
      conns_.erase(it);
    }
  }
  if (!conn) return;
  client->Close();
  if (auto m = ManagerInst()) {
    m->Unregister(client);
  } else if (auto ws = WsInst()) {
    ws->Unregister(client);
  }
  logging::Infof("Client {} is unregistered", ClientText(client));
  conn->Close();
}

void WebsocketServer::Stop() {
  std::map<ClientPtr, std::shared_ptr<RpcConn>> conns;
  {
    std::lock_guard lock(mu_);
    conns = conns_;
  }
  for (auto& [c, conn] : conns) conn->Close();
  for (auto& [c, conn] : conns) conn->Wait();
}

std::vector<ClientPtr> WebsocketServer::GetClientList() {
  std::lock_guard lock(mu_);
  std::vector<ClientPtr> out;
  for (auto& [c, conn] : conns_) out.push_back(c);
  return out;
}

void WebsocketServer::BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  Broadcast(ctx, method, params, true);
}

void WebsocketServer::BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) {
  Broadcast(ctx, method, params, false);
}

void WebsocketServer::Broadcast(const base::Context& ctx, const std::string& method, const RawMessage& params, bool call) {
  auto log = logging::FromContext(ctx).Named("|Outbound| (websocket)");
  try {
    std::map<ClientPtr, std::shared_ptr<RpcConn>> snapshot;
    {
      std::lock_guard lock(mu_);
      snapshot = conns_;
    }
    struct Tally {
      std::mutex mu;
      std::condition_variable cv;
      size_t left = 0;
      int ok = 0;
    };
    auto tally = std::make_shared<Tally>();
    tally->left = snapshot.size();
    for (auto& [client, conn] : snapshot) {
      stable::GoSafe(ctx, [=, client = client, conn = conn] {
        base::Status st;
        if (call) {
          auto [callCtx, cancel] = base::WithTimeout(ctx, ClientTimeout);
          auto r = conn->Call(callCtx, method, params);
          cancel();
          if (!r) st = base::Fail(r.error());
        } else {
          st = conn->Notify(method, params);
        }
        if (!st) log.Debugf("Failed to send request to socket client {}", ClientText(client));
        std::lock_guard lock(tally->mu);
        if (st) tally->ok++;
        if (--tally->left == 0) tally->cv.notify_all();
      }, stable::SceneSystem);
    }
    std::unique_lock lock(tally->mu);
    tally->cv.wait(lock, [&] { return tally->left == 0; });
    log.Infof("Broadcast {} clients, {} success", GetClientList().size(), tally->ok);
  } catch (...) {
    log.Errorf("Panic recovered in BroadcastClient not ready: method: {}, params: {},  {}", method, params.value_or(""),
               errors::GetRecoverMessage(std::current_exception()));
  }
}

}  // namespace kemor::core::transport
