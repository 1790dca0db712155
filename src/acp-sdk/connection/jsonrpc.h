#pragma once
// A JSON-RPC 2.0 link over a Connection: one task reads the input and hands each incoming request or
// notification to the handler, in arrival order; answers to the link's own requests are matched by id;
// whole messages are written under a lock. When the input ends the link has disconnected: Done() ends,
// and waiting requests fail.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "acp-sdk/connection/stream.h"
#include "base/chan.h"
#include "base/context.h"
#include "common/logging/logging.h"
#include "core/transport/wire.h"

namespace kemor::acp_sdk::connection {

// "connection is closed": the link is closed or has ended.
extern const base::Error ErrConnectionClosed;

struct RpcMessage {
  core::transport::ID Id;      // requests only
  std::string Method;
  std::optional<std::string> Params;  // raw JSON, absent when the message had none
  bool IsNotification = false;
};

class RpcLink : public std::enable_shared_from_this<RpcLink> {
 public:
  // Called from the reading task, one message at a time; may block (which holds up the reading).
  using Handler = std::function<void(const base::Context& ctx, const std::shared_ptr<RpcLink>& link, RpcMessage msg)>;

  static std::shared_ptr<RpcLink> Start(const base::Context& ctx, std::shared_ptr<Connection> conn, int streamType,
                                        Handler handler, common::logging::Logger logger);
  ~RpcLink();

  // Sends a request with the next id and waits for its answer, the end of ctx, or the end of the link.
  // The result's JSON text ("null" when missing); an error answer fails with an AcpError payload.
  base::Result<std::string> Call(const base::Context& ctx, std::string_view method, const std::optional<std::string>& params);
  base::Status Notify(std::string_view method, const std::optional<std::string>& params);
  base::Status Reply(const core::transport::ID& id, std::string_view result);
  base::Status ReplyError(const core::transport::ID& id, int64_t code, std::string_view message);

  // Closes both streams; the link then ends.
  base::Status Close();
  // Ends once the link has disconnected.
  const base::Context& Done() const { return done_; }

 private:
  struct Answer {
    std::optional<std::string> result;
    std::optional<core::transport::Error> error;
    bool ended = false;
  };
  RpcLink(std::shared_ptr<Connection> conn, int streamType, Handler handler, common::logging::Logger logger);
  void ReadLoop(base::Context ctx);
  void End();
  base::Status Send(const std::string& json);

  std::shared_ptr<Connection> conn_;
  int streamType_;
  Handler handler_;
  common::logging::Logger logger_;
  base::Context done_;
  base::CancelFunc cancelDone_;

  std::mutex writeMu_;
  std::mutex mu_;
  bool ended_ = false;
  std::map<int64_t, base::Chan<Answer>> pending_;
  std::atomic<int64_t> nextId_{0};
  std::once_flag closeOnce_;
  base::Status closeResult_ = base::Ok();
};

}  // namespace kemor::acp_sdk::connection
