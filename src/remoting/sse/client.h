#pragma once
// The server-sent-events client: sends a prepared request over a named HTTP client, reads event
// blocks in a reader task and hands each event to the caller's handler on the caller's task.
// A silent stream gets a synthetic "finish"/"forceFinish" event and the subscription goes on.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "common/remoting/client/http.h"
#include "remoting/sse/stream.h"

namespace kemor::remoting::sse {

using HttpRequest = common::remoting::client::Request;

struct Event {
  std::string ID;
  std::string Data;
  std::string Event;
  std::string Retry;
};

// The answer's status line and headers as the handlers see them.
struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An error whose text is "timeout": the overall limit of a subscription passed.
struct SseTimeoutErr {};
base::Error NewSseTimeoutErr();
bool IsSseTimeoutErr(const base::Error& e);

// Ends a subscription: a handler (or anyone holding a copy) puts nullopt for success or an error;
// closing it also ends with success. Made with room for one value, so TrySend never waits.
using CloseChan = base::Chan<std::optional<base::Error>>;

// Yields one event block at a time from a byte source.
class EventStreamReader {
 public:
  EventStreamReader(ByteSource source, size_t max_block);
  // The next block; nullopt at the end of input.
  base::Result<std::optional<std::string>> ReadEvent();

 private:
  bool Fill();
  ByteSource source_;
  size_t max_;
  std::string buf_;
  size_t off_ = 0;
  bool eof_ = false;
  std::optional<base::Error> err_;
};

base::Result<Event> ProcessEvent(std::string_view block);

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debugf(const std::string& line) = 0;
  virtual void Warnf(const std::string& line) = 0;
};

class Client;
using ConnCallback = std::function<void(Client&)>;
using ResponseValidator = std::function<std::optional<base::Error>(Client&, const HttpResponse&)>;
using Handler = std::function<void(const HttpRequest&, const HttpResponse&, const Event&, CloseChan&)>;
using TimeoutHandler = std::function<void(const HttpRequest&, const HttpResponse&)>;
using Option = std::function<void(Client&)>;

class Client {
 public:
  Client(std::shared_ptr<common::remoting::client::Client> connection, std::map<std::string, std::string> headers,
         const std::vector<Option>& options = {});

  base::Status SubscribeWithContext(const base::Context& ctx, base::Duration timeout, const HttpRequest& req,
                                    const Handler& handler, const TimeoutHandler& timeoutHandler,
                                    std::optional<CloseChan> closeChan = std::nullopt);
  base::Status Subscribe(const HttpRequest& req, base::Duration timeout, const std::function<void(const Event&)>& handler,
                         const std::function<void()>& timeoutHandler);
  // Adds the streaming headers and sends; the answer's body is left open.
  base::Result<StreamResponse> Request(const base::Context& ctx, HttpRequest req);

  void OnConnect(ConnCallback cb) { connectedcb_ = std::move(cb); }
  void OnDisconnect(ConnCallback cb) { disconnectcb_ = std::move(cb); }
  std::string LastEventID() const;

  std::map<std::string, std::string> Headers;
  ResponseValidator responseValidator;
  std::shared_ptr<common::remoting::client::Client> Connection;
  std::atomic<bool> Connected{false};
  size_t maxBufferSize = 1 << 20;
  base::Duration periodTimeout = std::chrono::seconds(57);
  std::shared_ptr<Logger> logger;

 private:
  ConnCallback disconnectcb_, connectedcb_;
  mutable std::mutex id_mu_;
  std::string last_event_id_;
};

Option WithPeriodTimeout(base::Duration d);

std::unique_ptr<Client> NewClient(std::shared_ptr<common::remoting::client::Client> connection,
                                  std::map<std::string, std::string> headers, const std::vector<Option>& options = {});
std::unique_ptr<Client> NewSseChatClient(std::map<std::string, std::string> headers, const std::vector<Option>& options = {});
std::unique_ptr<Client> NewSseAgentChatClient(std::map<std::string, std::string> headers, const std::vector<Option>& options = {});
std::unique_ptr<Client> NewSseCompletionClient(std::map<std::string, std::string> headers, const std::vector<Option>& options = {});
std::unique_ptr<Client> NewSseRemoteAgentClient(std::map<std::string, std::string> headers, const std::vector<Option>& options = {});
std::unique_ptr<Client> NewSseWikiClient(std::map<std::string, std::string> headers, const std::vector<Option>& options = {});
std::unique_ptr<Client> NewSseNesClient(std::map<std::string, std::string> headers, const std::vector<Option>& options = {});

}  // namespace kemor::remoting::sse
