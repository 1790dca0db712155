#pragma once
// The engine's end of a protocol link to an outside agent: sends the client-to-agent methods, serves the
// agent-to-client requests and notifications through a Client handler, and records the traffic.
//
// Tasks: one reads the input; one worker takes notifications from a queue of 200 in arrival order (a
// full queue holds up the reading); every incoming request runs in a task of its own. The outgoing
// operations may be called from any number of tasks.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acp-sdk/acp_error.h"
#include "acp-sdk/api/client.h"
#include "acp-sdk/api/methods.h"
#include "acp-sdk/connection/jsonl_logger.h"
#include "acp-sdk/connection/jsonrpc.h"
#include "acp-sdk/connection/stream.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/wait_group.h"
#include "common/logging/logging.h"

namespace kemor::acp_sdk::connection {

// The protocol version this library speaks; callers put it into "initialize" themselves.
inline constexpr int64_t ProtocolVersionNumber = 1;

struct ClientOptions {
  common::logging::Logger logger = common::logging::Default();
  std::shared_ptr<JsonlLogger> jsonlLog;
};
using Option = std::function<void(ClientOptions&)>;
Option WithLogger(common::logging::Logger logger);
// Records the traffic in "acp.log" in dir (empty: the default folder).
Option WithJsonlLoggerPath(std::string dir);

// Takes the params of one incoming message; gives the result (none: null) or an error.
using HandlerFunc =
    std::function<std::pair<std::optional<api::Json>, std::optional<AcpError>>(const base::Context&, const std::optional<std::string>&)>;

class ClientSideConnection : public std::enable_shared_from_this<ClientSideConnection> {
 public:
  static std::shared_ptr<ClientSideConnection> NewWithStream(const base::Context& ctx, std::shared_ptr<api::Client> client,
                                                             std::shared_ptr<ReadCloser> peerInput,
                                                             std::shared_ptr<WriteCloser> peerOutput, int streamType,
                                                             const std::vector<Option>& options = {});
  ~ClientSideConnection();
  ClientSideConnection(const ClientSideConnection&) = delete;
  ClientSideConnection& operator=(const ClientSideConnection&) = delete;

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

  // Ends once the link has disconnected.
  const base::Context& Done() const;
  // Closes the link and both streams, then waits for the queued notifications to be processed; once.
  base::Status Close();
  bool Closed() const { return closed_.load(); }

  // The entry of the JSON-RPC link: hands one incoming message to the dispatcher.
  void Handle(const base::Context& ctx, const std::shared_ptr<RpcLink>& link, RpcMessage msg);

  // Notifications waiting for the worker.
  size_t QueuedNotifications() const { return queue_.Len(); }

  static constexpr size_t kNotificationQueue = 200;

 private:
  struct RequestItem {
    base::Context ctx;
    std::shared_ptr<RpcLink> conn;
    core::transport::ID reqId;
    std::string method;
    std::optional<std::string> params;
    bool isNotif = false;
  };

  ClientSideConnection(std::shared_ptr<api::Client> client, ClientOptions options);
  void RegisterHandlers();
  template <class Req, class Resp>
  void Register(const std::string& method, base::Result<Resp> (api::Client::*fn)(const base::Context&, const Req&));
  void RegisterNotification(const std::string& method);
  std::pair<std::optional<api::Json>, std::optional<AcpError>> HandleExtMethod(const base::Context& ctx,
                                                                               const std::optional<std::string>& params);
  std::pair<std::optional<api::Json>, std::optional<AcpError>> HandleExtNotification(const base::Context& ctx,
                                                                                     const std::optional<std::string>& params);
  std::pair<std::optional<api::Json>, std::optional<AcpError>> Dispatch(const base::Context& ctx, const std::string& method,
                                                                        const std::optional<std::string>& params, bool isNotif);
  void ProcessItem(const RequestItem& item);
  void Worker();
  void CloseDispatcher();

  template <class Resp, class Req>
  base::Result<Resp> Request(const base::Context& ctx, const std::string& method, const std::string& sessionId, const Req& req);
  template <class Req>
  base::Status Notification(const std::string& method, const std::string& sessionId, const Req& req);

  std::shared_ptr<RpcLink> conn_;
  std::atomic<bool> closed_{false};
  std::once_flag closeOnce_;
  base::Status closeResult_ = base::Ok();
  std::shared_ptr<api::Client> client_;
  common::logging::Logger logger_;
  std::shared_ptr<JsonlLogger> jsonlLog_;

  // dispatcher
  std::map<std::string, HandlerFunc> handlers_;
  HandlerFunc extMethodHandler_;
  HandlerFunc extNotifyHandler_;
  base::Chan<RequestItem> queue_{kNotificationQueue};
  base::WaitGroup wg_;
  std::once_flag dispatcherCloseOnce_;
  base::StopCallback watcher_;
};

std::shared_ptr<ClientSideConnection> NewClientSideConnectionWithStream(const base::Context& ctx,
                                                                        std::shared_ptr<api::Client> client,
                                                                        std::shared_ptr<ReadCloser> peerInput,
                                                                        std::shared_ptr<WriteCloser> peerOutput,
                                                                        int streamType, const std::vector<Option>& options = {});
std::shared_ptr<ClientSideConnection> NewClientSideConnection(const base::Context& ctx, std::shared_ptr<api::Client> client,
                                                              std::shared_ptr<ReadCloser> peerInput,
                                                              std::shared_ptr<WriteCloser> peerOutput,
                                                              const std::vector<Option>& options = {});

}  // namespace kemor::acp_sdk::connection
