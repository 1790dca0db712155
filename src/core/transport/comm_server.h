#pragma once
// The engine's local servers as callers see them, the process-wide server every engine-to-client call goes
// through, and the calls themselves (requests, notifications, broadcasts) with the context helpers that
// bind work to the client whose message started it.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/transport/wire.h"
#include "definition/records.h"

namespace kemor::core::transport {

inline constexpr std::chrono::seconds ClientTimeout{3};
inline constexpr std::chrono::seconds IdleTimeout{600};
inline constexpr std::chrono::seconds IdleUnlimitedTimeout{604800};

// One connected client of any transport; compared by identity.
class Client {
 public:
  explicit Client(ConnectionType type) : connectionType_(type) {}
  virtual ~Client() = default;
  ConnectionType GetConnectionType() const { return connectionType_; }
  bool IsClosed() const { return closed_.load(); }
  virtual void Close() { closed_.store(true); }

 private:
  ConnectionType connectionType_;
  std::atomic<bool> closed_{false};
};
using ClientPtr = std::shared_ptr<Client>;

std::shared_ptr<Client> NewIPCClient();
std::shared_ptr<Client> NewStdioClient();

// A raw framed message read from a websocket client.
struct ClientMessage {
  ClientPtr client;
  std::string message;
};

// The dispatcher as the transports see it.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual base::Status Deliver(const base::Context& ctx, WireRequest request) = 0;
  virtual base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) = 0;
  virtual void UnregisterClient(const ClientPtr& client) = 0;
};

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

class CommServer {
 public:
  virtual ~CommServer() = default;
  virtual void BroadcastClient(const base::Context& ctx, const std::string& method, const RawMessage& params) = 0;
  virtual void BroadcastWithNotify(const base::Context& ctx, const std::string& method, const RawMessage& params) = 0;
  virtual void Forward(const ClientMessage& message) = 0;
  virtual std::vector<ClientPtr> GetClientList() = 0;
  virtual base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr& client) = 0;
  virtual base::Status NotifyClient(const base::Context& ctx, const std::string& method, const RawMessage& params) = 0;
  virtual base::Status NotifyToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                      const RawMessage& params) = 0;
  virtual void Register(const ClientPtr& client) = 0;
  virtual void RemoveClients(const std::vector<ClientPtr>& clients) = 0;
  // Answers a request of the context's client with the result (JSON text), or with `err` when given.
  virtual base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                             const std::optional<Error>& err) = 0;
  // A request to the context's client; the answer's result (JSON text) goes to `result` when given.
  // A time-out of zero or less means none.
  virtual base::Status RequestClient(const base::Context& ctx, const std::string& method, const RawMessage& params,
                                     std::string* result, base::Duration timeout) = 0;
  virtual base::Status RequestToWsClientWithTimeout(const base::Context& ctx, const ClientPtr& client,
                                                    const std::string& method, const RawMessage& params,
                                                    std::string* result, base::Duration timeout) = 0;
  virtual void Run(const std::shared_ptr<IdleTimer>& timer) = 0;
  virtual void Unregister(const ClientPtr& client) = 0;
};
using CommServerPtr = std::shared_ptr<CommServer>;

// The process-wide engine-to-client server (absent until the communication servers start) and the
// transport manager (absent in stdio mode).
CommServerPtr WsInst();
CommServerPtr ManagerInst();
void SetWsInst(CommServerPtr server);
// Makes `manager` both the manager and the engine-to-client server.
void SetManagerInst(CommServerPtr manager);

// The client under the context key "client".
base::Context WithClient(const base::Context& ctx, ClientPtr client);
ClientPtr GetClient(const base::Context& ctx);

// Engine-to-client calls through WsInst, addressed to the context's client (or the given one).
base::Status SendRequest(const base::Context& ctx, const std::string& method, const RawMessage& param, std::string* result);
base::Status SendRequestWithTimeout(const base::Context& ctx, const std::string& method, const RawMessage& param,
                                    std::string* result, base::Duration timeout);
base::Status SendNotification(const base::Context& ctx, const std::string& method, const RawMessage& param);
base::Status SendNotificationToClient(const base::Context& ctx, const ClientPtr& client, const std::string& method,
                                      const RawMessage& param);
// Both return at once; the broadcast runs in a task of its own.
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

}  // namespace kemor::core::transport
