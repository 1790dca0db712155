#pragma once
// The engine's local link as callers see it: a client and its connection (the peer), the registry of
// connected clients, the engine-to-client calls (requests, notifications, answers, broadcasts) and the
// context helpers that bind work to the client whose message started it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "core/transport/wire.h"
#include "definition/records.h"

namespace kemor::core::transport {

inline constexpr std::chrono::seconds ClientTimeout{3};
inline constexpr std::chrono::seconds IdleTimeout{600};
inline constexpr std::chrono::seconds IdleUnlimitedTimeout{604800};

class Peer;

// One connected client of any transport; compared by identity. Its peer is the connection that read its
// requests: answers and engine-to-client calls go through it.
class Client {
 public:
  explicit Client(ConnectionType type) : connectionType_(type) {}
  virtual ~Client() = default;
  ConnectionType GetConnectionType() const { return connectionType_; }
  bool IsClosed() const { return closed_.load(); }
  virtual void Close() { closed_.store(true); }
  // Binds the client to its connection; once, before the client is shared with other threads.
  void Bind(std::shared_ptr<Peer> peer) { peer_ = std::move(peer); }
  // Null for a client without a connection.
  const std::shared_ptr<Peer>& GetPeer() const { return peer_; }

 private:
  ConnectionType connectionType_;
  std::atomic<bool> closed_{false};
  std::shared_ptr<Peer> peer_;
};
using ClientPtr = std::shared_ptr<Client>;

// Outbound calls of the streamed methods that succeed within 5 ms are not logged.
bool shouldSkipLogging(const std::string& method, base::Duration roundTrip);

// Clients without a connection.
std::shared_ptr<Client> NewIPCClient();
std::shared_ptr<Client> NewStdioClient();

// The connection of one client, as the engine sends to it. Callable from any thread.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual base::Status Notify(const base::Context& ctx, const std::string& method, const RawMessage& params) = 0;
  // The answer's result (JSON text) goes to `result` when given. A time-out of zero or less means none.
  virtual base::Status Request(const base::Context& ctx, const std::string& method, const RawMessage& params,
                               std::string* result, base::Duration timeout) = 0;
  // Answers a request read from this connection with the result (JSON text), or with `err` when given;
  // a notification gets no answer.
  virtual base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                             const std::optional<Error>& err) = 0;
};

// The dispatcher as the transports see it.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual base::Status Deliver(const base::Context& ctx, WireRequest request) = 0;
  virtual base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) = 0;
  virtual void UnregisterClient(const ClientPtr& client) = 0;
  // Whether a request for `method` is quick enough to be answered on the connection's reader thread.
  virtual bool AnswersAtOnce(const std::string& method) const {
    (void)method;
    return false;
  }
};

// Holds every message but those the handler answers at once until `opened` is closed (or the message's
// context ends, which fails it): the link answers pings while the engine is still starting, and the rest
// once everything has started.
class GatedHandler : public Handler {
 public:
  GatedHandler(std::shared_ptr<Handler> inner, base::Chan<bool> opened) : inner_(std::move(inner)), opened_(std::move(opened)) {}
  base::Status Deliver(const base::Context& ctx, WireRequest request) override;
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) override { return inner_->GetIdeInfo(client); }
  void UnregisterClient(const ClientPtr& client) override { inner_->UnregisterClient(client); }
  bool AnswersAtOnce(const std::string& method) const override { return inner_->AnswersAtOnce(method); }

 private:
  std::shared_ptr<Handler> inner_;
  base::Chan<bool> opened_;
};

// Runs one incoming message through the handler on the calling (handler) task; a crash is caught,
// logged and reported, and the connection goes on.
void DeliverGuarded(const std::shared_ptr<Handler>& handler, const base::Context& ctx, WireRequest request);

// A one-shot timer that can be stopped and set again; calls its function when it fires.
class IdleTimer {
 public:
  IdleTimer(base::Duration period, std::function<void()> onFire);
  ~IdleTimer();
  // Stops the timer; true when it was running.
  bool Stop();
  // Sets the timer to fire after d (stopping a running one first).
  void Reset(base::Duration d);
  bool Running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The connected clients of a server (or of all servers, for the manager).
class ClientRegistry {
 public:
  virtual ~ClientRegistry() = default;
  virtual void Register(const ClientPtr& client) = 0;
  virtual void Unregister(const ClientPtr& client) = 0;
  virtual std::vector<ClientPtr> GetClientList() = 0;
  // To every client: as requests (waiting up to ClientTimeout for each answer), or as notifications.
  virtual void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) = 0;
  virtual void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) = 0;
  // The client of calls whose context names none: the only client of a single-client server, else null.
  virtual ClientPtr DefaultClient() { return nullptr; }
};
using ClientRegistryPtr = std::shared_ptr<ClientRegistry>;

// The process-wide engine-to-client registry (absent until the communication servers start) and the
// transport manager (absent in stdio mode).
ClientRegistryPtr WsInst();
ClientRegistryPtr ManagerInst();
void SetWsInst(ClientRegistryPtr server);
// Makes `manager` both the manager and the engine-to-client registry.
void SetManagerInst(ClientRegistryPtr manager);

// The client under the context key "client".
base::Context WithClient(const base::Context& ctx, ClientPtr client);
ClientPtr GetClient(const base::Context& ctx);

// Engine-to-client calls to the context's client (or the given one) through its connection; a context
// without a client falls back to the registry's default client.
base::Status SendRequest(const base::Context& ctx, const std::string& method, const RawMessage& param, std::string* result);
base::Status SendRequestWithTimeout(const base::Context& ctx, const std::string& method, const RawMessage& param,
                                    std::string* result, base::Duration timeout);
base::Status SendNotification(const base::Context& ctx, const std::string& method, const RawMessage& param);
base::Status SendNotificationToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                      const RawMessage& param);
// Answers `request` on the connection of the context's client (which read it).
base::Status ReplyToClient(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                           const std::optional<Error>& err);
// Both return at once; the broadcast runs in a task of its own through WsInst.
void SendBroadcast(const base::Context& ctx, const std::string& method, const RawMessage& param);
void SendBroadcastWithTimeout(const base::Context& ctx, const std::string& method, const RawMessage& param);

// A context that never ends on account of the caller and keeps its client, logger and trace id.
base::Context CopyContext(const base::Context& ctx);
// The same with a sub-trace id of the caller's and a logger carrying it as "traceId".
base::Context CopyContextForAsync(const base::Context& ctx);

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual base::Status CloseAndWait() = 0;
  virtual base::Status SendNotification(const base::Context& ctx, const std::string& method, const RawMessage& param) = 0;
};
std::shared_ptr<Notifier> NewDefaultNotifier();
// Delivers notifications one after another, in the order sent, through one task.
std::shared_ptr<Notifier> NewSequentialNotifier(int size);

// After every change of the user settings, broadcasts "config/changeGlobal" with the whole settings record.
void RegisterConfigBroadcastListener();

}  // namespace kemor::core::transport
