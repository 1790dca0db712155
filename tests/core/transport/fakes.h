#pragma once
// Fakes of the link's interfaces: a client whose connection records what the engine sends it, and a
// registry with a fixed client list that records broadcasts.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/transport/comm_server.h"
#include "core/transport/wire.h"

namespace kemor::core::transport::testing {

// Records answers and calls; requests succeed with `requestResult` (JSON text).
class RecordingPeer : public transport::Peer {
 public:
  struct Answer {
    std::weak_ptr<Client> client;  // the client of the answering context (weak: the client holds this peer)
    std::optional<ID> id;
    RawMessage result;
    std::optional<Error> err;
  };
  struct Sent {
    std::weak_ptr<Client> client;  // the client of the sending context (weak: the client holds this peer)
    std::string method;
    RawMessage params;
    bool notification = false;
  };

  std::string requestResult = "null";

  base::Status Notify(const base::Context& ctx, const std::string& method, const RawMessage& params) override {
    Add(sent_, Sent{GetClient(ctx), method, params, true});
    return base::Ok();
  }
  base::Status Request(const base::Context& ctx, const std::string& method, const RawMessage& params, std::string* result,
                       base::Duration) override {
    Add(sent_, Sent{GetClient(ctx), method, params, false});
    if (result) *result = requestResult;
    return base::Ok();
  }
  base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                     const std::optional<Error>& err) override {
    Add(answers_, Answer{GetClient(ctx), request.Id, result, err});
    return base::Ok();
  }

  std::vector<Answer> Answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }
  std::vector<Sent> SentCalls() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    answers_.clear();
    sent_.clear();
  }
  // Waits until what was sent satisfies `done` (real time, at most 5 s); what was sent by then.
  template <class Pred>
  std::vector<Sent> WaitSent(Pred done) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return done(sent_); });
    return sent_;
  }

 private:
  template <class T>
  void Add(std::vector<T>& to, T v) {
    std::lock_guard lock(mu_);
    to.push_back(std::move(v));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
  std::vector<Sent> sent_;
};

// A client of `type` bound to `peer`.
inline ClientPtr NewClientOf(const std::shared_ptr<transport::Peer>& peer, ConnectionType type = ConnectionTypeIPC) {
  auto c = std::make_shared<Client>(type);
  c->Bind(peer);
  return c;
}

// A registry with a fixed client list and default client; broadcasts are recorded.
class FakeRegistry : public ClientRegistry {
 public:
  std::vector<ClientPtr> clients;
  ClientPtr defaultClient;

  void Register(const ClientPtr&) override {}
  void Unregister(const ClientPtr&) override {}
  std::vector<ClientPtr> GetClientList() override { return clients; }
  void BroadcastClient(const base::Context&, const std::string& method, const RawMessage&) override { Add("call " + method); }
  void BroadcastWithNotify(const base::Context&, const std::string& method, const RawMessage&) override { Add("notify " + method); }
  ClientPtr DefaultClient() override { return defaultClient; }

  std::vector<std::string> Broadcasts() {
    std::lock_guard lock(mu_);
    return broadcasts_;
  }

 private:
  void Add(std::string b) {
    std::lock_guard lock(mu_);
    broadcasts_.push_back(std::move(b));
  }
  std::mutex mu_;
  std::vector<std::string> broadcasts_;
};

// A handler with a table of methods: "ping" built in, -32601 for the rest, notifications unanswered.
// Transports are tested against it rather than the engine's dispatch core.
class MethodTableHandler : public Handler {
 public:
  using Method = std::function<base::Result<std::string>(const base::Context&, const WireRequest&)>;
  MethodTableHandler() {
    Register("ping", [](const base::Context&, const WireRequest&) -> base::Result<std::string> {
      return std::string(R"({"success":true})");
    });
  }
  void Register(const std::string& method, Method fn) {
    std::lock_guard lock(mu_);
    methods_[method] = std::move(fn);
  }
  base::Status Deliver(const base::Context& ctx, WireRequest request) override {
    Method fn;
    {
      std::lock_guard lock(mu_);
      if (auto it = methods_.find(request.Method); it != methods_.end()) fn = it->second;
    }
    if (!request.Id) {
      if (fn) (void)fn(ctx, request);
      return base::Ok();
    }
    if (!fn) return ReplyToClient(ctx, request, std::nullopt, NewErrorf(CodeMethodNotFound, "method not found: {}", request.Method));
    auto r = fn(ctx, request);
    if (r) return ReplyToClient(ctx, request, *r, std::nullopt);
    return ReplyToClient(ctx, request, std::nullopt, Error{CodeInternalError, r.error().String(), std::nullopt});
  }
  base::Result<definition::IdeConfig> GetIdeInfo(const ClientPtr&) override {
    return base::Failf("cannot find current IDE type");
  }
  void UnregisterClient(const ClientPtr&) override { unregistered++; }
  bool AnswersAtOnce(const std::string& method) const override { return atOnce.contains(method); }

  std::set<std::string> atOnce;  // set before clients connect

  std::atomic<int> unregistered{0};

 private:
  std::mutex mu_;
  std::map<std::string, Method> methods_;
};

}  // namespace kemor::core::transport::testing
