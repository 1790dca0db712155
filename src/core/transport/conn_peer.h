#pragma once
// The peer of a client served by a JSON-RPC connection (unix socket or websocket).

#include <chrono>
#include <memory>
#include <string>

#include "common/logging/logging.h"
#include "core/transport/comm_server.h"
#include "core/transport/rpc_conn.h"

namespace kemor::core::transport {

// A client's connection as its peer; calls are logged as the manager's outbound calls.
class ConnPeer : public Peer {
 public:
  explicit ConnPeer(const Client* client) : client_(client) {}
  // Before the connection starts reading.
  void Attach(std::weak_ptr<RpcConn> conn) { conn_ = std::move(conn); }

  base::Status Notify(const base::Context& ctx, const std::string& method, const RawMessage& params) override {
    return Outbound(ctx, "notify", method, [&]() -> base::Status {
      auto conn = Conn();
      if (!conn) return base::Fail(conn.error());
      return (*conn)->Notify(method, params);
    });
  }

  base::Status Request(const base::Context& ctx, const std::string& method, const RawMessage& params, std::string* result,
                       base::Duration timeout) override {
    return Outbound(ctx, "request", method, [&]() -> base::Status {
      auto conn = Conn();
      if (!conn) return base::Fail(conn.error());
      base::Context callCtx = ctx;
      base::CancelFunc cancel = [] {};
      if (timeout > base::Duration(0)) std::tie(callCtx, cancel) = base::WithTimeout(ctx, timeout);
      auto r = (*conn)->Call(callCtx, method, params);
      cancel();
      if (!r) return base::Fail(r.error());
      if (result) *result = std::move(*r);
      return base::Ok();
    });
  }

  base::Status Reply(const base::Context& ctx, const WireRequest& request, const RawMessage& result,
                     const std::optional<Error>& err) override {
    return Outbound(ctx, "reply", request.Method, [&]() -> base::Status {
      auto conn = Conn();
      if (!conn) return base::Fail(conn.error());
      if (!request.Id) return base::Ok();
      if (err) return (*conn)->ReplyError(*request.Id, *err);
      return (*conn)->ReplyResult(*request.Id, result.value_or("null"));
    });
  }

 private:
  base::Result<std::shared_ptr<RpcConn>> Conn() const {
    auto conn = conn_.lock();
    if (!conn) return base::Failf("no connection found for client {}", static_cast<const void*>(client_));
    return conn;
  }

  template <class Call>
  base::Status Outbound(const base::Context& ctx, const char* what, const std::string& method, Call&& call) {
    auto log = common::logging::FromContext(ctx).Named("|Outbound|");
    auto begin = std::chrono::steady_clock::now();
    base::Status st = call();
    auto rt = std::chrono::steady_clock::now() - begin;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(rt).count();
    const void* ptr = client_;
    if (!st) {
      log.Errorf("{} {} {}, RT: {}us failed: {}", what, ptr, method, us, st.error().String());
      return st;
    }
    if (!shouldSkipLogging(method, rt)) log.Debugf("{} {} {}, RT: {}us", what, ptr, method, us);
    return base::Ok();
  }

  const Client* client_;  // for the log lines; the client owns this peer
  std::weak_ptr<RpcConn> conn_;
};


}  // namespace kemor::core::transport
