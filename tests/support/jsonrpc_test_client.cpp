#include "support/jsonrpc_test_client.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstring>
#include <deque>
#include <future>

#include "base/process.h"
#include "support/jsonrpc_framing.h"

namespace kemor::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class JsonRpcTestClient::Transport {
 public:
  virtual ~Transport() = default;
  // One message; the transport adds its framing.
  virtual base::Status Write(std::string_view message) = 0;
  virtual base::Status WriteRaw(std::string_view bytes) = 0;
  // The next message; an error at the end of the stream, on a framing error or after Interrupt().
  virtual base::Result<std::string> Read() = 0;
  // Makes Read() return and ends the connection.
  virtual void Interrupt() = 0;
};

namespace {

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string ErrnoText(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Content-Length frames over file descriptors: a socket (read_fd == write_fd) or two pipes.
class FdTransport : public JsonRpcTestClient::Transport {
 public:
  FdTransport(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd), wake_fd_(eventfd(0, EFD_CLOEXEC)) {}
  ~FdTransport() override {
    ::close(read_fd_);
    if (write_fd_ != read_fd_ && write_fd_ >= 0) ::close(write_fd_);
    ::close(wake_fd_);
  }

  base::Status Write(std::string_view message) override { return WriteRaw(EncodeFrame(message)); }

  base::Status WriteRaw(std::string_view bytes) override {
    std::lock_guard lk(write_mu_);
    if (write_fd_ < 0) return base::Fail(base::Error("connection closed"));
    while (!bytes.empty()) {
      ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::Error(ErrnoText("write")));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return base::Ok();
  }

  base::Result<std::string> Read() override {
    char buf[64 * 1024];
    for (;;) {
      auto next = decoder_.Next();
      if (!next) return base::Fail(next.error());
      if (*next) return std::move(**next);
      pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return base::Fail(base::Error(ErrnoText("poll")));
      if (fds[1].revents) return base::Fail(base::Error("connection closed by us"));
      ssize_t n = ::read(read_fd_, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::Error(ErrnoText("read")));
      if (n == 0) {
        if (decoder_.Buffered() > 0) return base::Fail(base::Error("connection closed by peer inside a frame"));
        return base::Fail(base::Error("connection closed by peer"));
      }
      decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

  void Interrupt() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
    std::lock_guard lk(write_mu_);
    if (write_fd_ == read_fd_) {
      ::shutdown(write_fd_, SHUT_RDWR);
    } else if (write_fd_ >= 0) {
      ::close(write_fd_);  // the child sees the end of its input
      write_fd_ = -1;
    }
  }

 private:
  int read_fd_;
  int write_fd_;
  int wake_fd_;
  std::mutex write_mu_;
  FrameDecoder decoder_;
};

// One frame (Content-Length header, blank line, JSON) per websocket text message. All socket work runs
// on one io thread.
class WsTransport : public JsonRpcTestClient::Transport {
 public:
  WsTransport() : ws_(ioc_), guard_(asio::make_work_guard(ioc_)) {
    io_ = std::thread([this] { ioc_.run(); });
  }
  ~WsTransport() override {
    Interrupt();
    guard_.reset();
    io_.join();
  }

  base::Status Connect(const std::string& host, const std::string& port, const std::string& target,
                       std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    auto result = done->get_future();
    asio::post(ws_.get_executor(), [this, host, port, target, timeout, done] {
      tcp::resolver resolver(ioc_);
      boost::system::error_code ec;
      auto endpoints = resolver.resolve(host, port, ec);
      if (ec) return done->set_value(ec);
      beast::get_lowest_layer(ws_).expires_after(timeout);
      beast::get_lowest_layer(ws_).async_connect(
          endpoints, [this, host, port, target, done](boost::system::error_code ec, const tcp::endpoint&) {
            if (ec) return done->set_value(ec);
            ws_.async_handshake(host + ":" + port, target, [this, done](boost::system::error_code ec) {
              if (!ec) {
                beast::get_lowest_layer(ws_).expires_never();
                // bounds the closing handshake (a stream timer cannot be set while a read and a write are pending)
                ws_.set_option(websocket::stream_base::timeout{2s, websocket::stream_base::none(), false});
                ws_.text(true);
                ws_.read_message_max(256ull * 1024 * 1024);
                open_ = true;
                ReadNext();
              }
              done->set_value(ec);
            });
          });
    });
    if (result.wait_for(timeout + 1s) != std::future_status::ready) {
      return base::Fail(base::Error("websocket connect timed out"));
    }
    boost::system::error_code ec = result.get();
    if (ec) return base::Failf("websocket connect: {}", ec.message());
    return base::Ok();
  }

  base::Status Write(std::string_view message) override { return WriteRaw(EncodeFrame(message)); }

  base::Status WriteRaw(std::string_view bytes) override {
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    auto result = done->get_future();
    asio::post(ws_.get_executor(), [this, msg = std::string(bytes), done]() mutable {
      if (!open_) return done->set_value(websocket::error::closed);
      outbox_.emplace_back(std::move(msg), done);
      if (outbox_.size() == 1) WriteNext();
    });
    if (result.wait_for(30s) != std::future_status::ready) return base::Fail(base::Error("websocket write timed out"));
    boost::system::error_code ec = result.get();
    if (ec) return base::Failf("websocket write: {}", ec.message());
    return base::Ok();
  }

  base::Result<std::string> Read() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !inbox_.empty() || ended_; });
    if (!inbox_.empty()) {
      std::string m = std::move(inbox_.front());
      inbox_.pop_front();
      return m;
    }
    return base::Fail(base::Error(end_reason_));
  }

  void Interrupt() override {
    asio::post(ws_.get_executor(), [this] {
      if (!open_) {
        beast::get_lowest_layer(ws_).close();
        return;
      }
      open_ = false;
      ws_.async_close(websocket::close_code::normal,
                      [this](boost::system::error_code) { beast::get_lowest_layer(ws_).close(); });
    });
    std::lock_guard lk(mu_);
    if (!ended_) {
      ended_ = true;
      end_reason_ = "connection closed by us";
    }
    cv_.notify_all();
  }

 private:
  void ReadNext() {
    ws_.async_read(read_buf_, [this](boost::system::error_code ec, size_t) {
      std::lock_guard lk(mu_);
      if (ec) {
        open_ = false;
        if (!ended_) {
          ended_ = true;
          end_reason_ = ec == websocket::error::closed ? "connection closed by peer" : "websocket read: " + ec.message();
        }
        cv_.notify_all();
        return;
      }
      // the body follows the header's blank line; a message without one is kept as it came
      std::string m = beast::buffers_to_string(read_buf_.data());
      read_buf_.consume(read_buf_.size());
      if (auto end = m.find("\r\n\r\n"); m.starts_with("Content-Length") && end != std::string::npos) m.erase(0, end + 4);
      inbox_.push_back(std::move(m));
      cv_.notify_all();
      ReadNext();
    });
  }

  void WriteNext() {
    ws_.async_write(asio::buffer(outbox_.front().first), [this](boost::system::error_code ec, size_t) {
      outbox_.front().second->set_value(ec);
      outbox_.pop_front();
      if (ec) {
        for (auto& [m, p] : outbox_) p->set_value(ec);
        outbox_.clear();
        return;
      }
      if (!outbox_.empty()) WriteNext();
    });
  }

  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread io_;
  beast::flat_buffer read_buf_;
  // io thread only
  bool open_ = false;
  std::deque<std::pair<std::string, std::shared_ptr<std::promise<boost::system::error_code>>>> outbox_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  bool ended_ = false;
  std::string end_reason_;
};

// Cancels a context after a time measured on the real clock (tests may have replaced the process clock).
class RealTimeout {
 public:
  explicit RealTimeout(std::chrono::milliseconds d) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    thread_ = std::thread([this, d] {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, d, [&] { return done_; })) cancel_();
    });
  }
  ~RealTimeout() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    cancel_();
  }
  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

class JsonRpcTestClient::Child {
 public:
  Child(std::unique_ptr<base::Process> p, std::chrono::milliseconds g) : process(std::move(p)), grace(g) {}

  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    std::lock_guard lk(wait_mu_);
    if (exit_code_) return exit_code_;
    RealTimeout limit(timeout);
    auto r = process->Wait(limit.ctx());
    const base::ProcessResult* pr = r ? &*r : r.error().As<base::ProcessResult>();
    if (pr != nullptr) exit_code_ = pr->signal != 0 ? 128 + pr->signal : pr->exit_code;
    if (!r) return std::nullopt;  // killed because the time-out passed
    return exit_code_;
  }

  const std::unique_ptr<base::Process> process;
  const std::chrono::milliseconds grace;

 private:
  std::mutex wait_mu_;
  std::optional<int> exit_code_;
};

namespace {

// Content-Length frames over a child's stdin and stdout.
class ProcessTransport : public JsonRpcTestClient::Transport {
 public:
  explicit ProcessTransport(std::shared_ptr<JsonRpcTestClient::Child> child) : child_(std::move(child)) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    read_ctx_ = ctx;
    cancel_read_ = cancel;
  }

  base::Status Write(std::string_view message) override { return WriteRaw(EncodeFrame(message)); }
  base::Status WriteRaw(std::string_view bytes) override { return child_->process->Write(bytes); }

  base::Result<std::string> Read() override {
    for (;;) {
      auto next = decoder_.Next();
      if (!next) return base::Fail(next.error());
      if (*next) return std::move(**next);
      auto chunk = child_->process->Read(read_ctx_);
      if (!chunk) {
        if (read_ctx_.Done()) return base::Fail(base::Error("connection closed by us"));
        if (decoder_.Buffered() > 0) return base::Fail(base::Error("connection closed by peer inside a frame"));
        return base::Fail(base::Error("connection closed by peer"));
      }
      decoder_.Feed(*chunk);
    }
  }

  // Stops reading and closes the child's stdin; the child itself is left to exit.
  void Interrupt() override {
    cancel_read_();
    child_->process->CloseStdin();
  }

 private:
  std::shared_ptr<JsonRpcTestClient::Child> child_;
  base::Context read_ctx_;
  base::CancelFunc cancel_read_;
  FrameDecoder decoder_;
};

std::string Describe(const RpcError& e) { return fmt::format("rpc error {}: {}", e.code, e.message); }

Json ErrorObject(const RpcError& e) {
  Json err = {{"code", e.code}, {"message", e.message}};
  if (e.data) err["data"] = *e.data;
  return err;
}

}  // namespace

JsonRpcTestClient::JsonRpcTestClient() = default;

JsonRpcTestClient::~JsonRpcTestClient() { Close(); }

base::Status JsonRpcTestClient::Begin(std::unique_ptr<Transport> transport) {
  transport_ = std::move(transport);
  reader_ = std::thread([this] { ReadLoop(); });
  handler_thread_ = std::thread([this] { HandlerLoop(); });
  return base::Ok();
}

base::Status JsonRpcTestClient::ConnectUnix(const std::string& path, std::chrono::milliseconds timeout) {
  if (transport_) return base::Fail(base::Error("already connected"));
  IgnoreSigpipe();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return base::Failf("socket path too long: {}", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The server may still be starting: retry until the time-out.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Fail(base::Error(ErrnoText("socket")));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      return Begin(std::make_unique<FdTransport>(fd, fd));
    }
    std::string err = ErrnoText("connect");
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return base::Failf("{} {}", err, path);
    std::this_thread::sleep_for(10ms);
  }
}

base::Status JsonRpcTestClient::AdoptFd(int fd) {
  if (transport_) return base::Fail(base::Error("already connected"));
  IgnoreSigpipe();
  return Begin(std::make_unique<FdTransport>(fd, fd));
}

base::Status JsonRpcTestClient::ConnectWebSocket(const std::string& url, std::chrono::milliseconds timeout) {
  if (transport_) return base::Fail(base::Error("already connected"));
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return base::Failf("not a ws:// url: {}", url);
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string hostport = rest.substr(0, slash);
  std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return base::Failf("url without port: {}", url);
  auto ws = std::make_unique<WsTransport>();
  KEMOR_TRY(ws->Connect(hostport.substr(0, colon), hostport.substr(colon + 1), target, timeout));
  return Begin(std::move(ws));
}

base::Status JsonRpcTestClient::StartProcess(const std::vector<std::string>& argv, ChildOptions options) {
  if (transport_) return base::Fail(base::Error("already connected"));
  base::ProcessOptions opts;
  opts.argv = argv;
  for (const auto& [k, v] : options.env) opts.extra_env.push_back(k + "=" + v);
  opts.dir = options.cwd;
  opts.on_stderr_line = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  auto proc = base::Process::Start(base::Background(), std::move(opts));
  if (!proc) return base::Fail(proc.error());
  auto child = std::make_shared<Child>(std::move(*proc), options.exit_grace);
  {
    std::lock_guard lk(mu_);
    child_ = child;
  }
  return Begin(std::make_unique<ProcessTransport>(child));
}

void JsonRpcTestClient::Handle(std::string method, RequestHandler handler) {
  std::lock_guard lk(mu_);
  handlers_[std::move(method)] = std::move(handler);
}

base::Status JsonRpcTestClient::Write(const Json& message) {
  if (!transport_) return base::Fail(base::Error("not connected"));
  return transport_->Write(message.dump());
}

base::Result<Json> JsonRpcTestClient::Call(const std::string& method, const Json& params,
                                           std::chrono::milliseconds timeout) {
  int64_t id;
  {
    std::lock_guard lk(mu_);
    if (closed_ || stopping_) return base::Fail(base::Error("connection closed"));
    id = next_id_++;
    pending_[id] = std::nullopt;
  }
  Json req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) req["params"] = params;
  if (auto st = Write(req); !st) {
    std::lock_guard lk(mu_);
    pending_.erase(id);
    return base::Fail(st.error().Wrap("call " + method));
  }
  std::unique_lock lk(mu_);
  bool ok = cv_.wait_for(lk, timeout, [&] { return pending_[id].has_value() || closed_ || stopping_; });
  std::optional<Json> resp = std::move(pending_[id]);
  pending_.erase(id);
  if (resp) return std::move(*resp);
  if (!ok) return base::Failf("call {}: no response within {} ms", method, timeout.count());
  return base::Failf("call {}: connection closed", method);
}

base::Result<Json> JsonRpcTestClient::CallResult(const std::string& method, const Json& params,
                                                 std::chrono::milliseconds timeout) {
  auto resp = Call(method, params, timeout);
  if (!resp) return resp;
  if (resp->contains("error")) {
    const Json& e = (*resp)["error"];
    RpcError err{e.value("code", 0), e.value("message", std::string()), std::nullopt};
    return base::Fail(base::Errorf("call {}: {}", method, Describe(err)));
  }
  if (!resp->contains("result")) return base::Failf("call {}: response without result: {}", method, resp->dump());
  return (*resp)["result"];
}

base::Status JsonRpcTestClient::Notify(const std::string& method, const Json& params) {
  Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) msg["params"] = params;
  return Write(msg);
}

base::Status JsonRpcTestClient::Send(const Json& message) { return Write(message); }

base::Status JsonRpcTestClient::SendRaw(std::string_view bytes) {
  if (!transport_) return base::Fail(base::Error("not connected"));
  return transport_->WriteRaw(bytes);
}

void JsonRpcTestClient::ReadLoop() {
  for (;;) {
    auto msg = transport_->Read();
    if (!msg) {
      std::lock_guard lk(mu_);
      closed_ = true;
      read_error_ = msg.error().String();
      cv_.notify_all();
      return;
    }
    Json parsed = Json::parse(*msg, nullptr, false);
    if (parsed.is_discarded()) {
      std::lock_guard lk(mu_);
      unparsable_.push_back(std::move(*msg));
      cv_.notify_all();
      continue;
    }
    Dispatch(std::move(parsed));
  }
}

void JsonRpcTestClient::Dispatch(Json msg) {
  std::lock_guard lk(mu_);
  messages_.push_back(msg);
  auto one = [&](const Json& m) {
    if (!m.is_object()) return;
    if (m.contains("method") && m["method"].is_string()) {
      if (m.contains("id")) {
        requests_.push_back(m);
        handler_queue_.push_back(m);
      } else {
        notifications_.push_back(m);
      }
      return;
    }
    auto id = m.find("id");
    if (id != m.end() && id->is_number_integer()) {
      auto it = pending_.find(id->get<int64_t>());
      if (it != pending_.end()) it->second = m;
    }
  };
  if (msg.is_array()) {
    for (const auto& m : msg) one(m);
  } else {
    one(msg);
  }
  cv_.notify_all();
}

void JsonRpcTestClient::HandlerLoop() {
  for (;;) {
    Json req;
    RequestHandler handler;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !handler_queue_.empty() || stopping_; });
      if (stopping_) return;
      req = std::move(handler_queue_.front());
      handler_queue_.erase(handler_queue_.begin());
      auto it = handlers_.find(req["method"].get<std::string>());
      if (it != handlers_.end()) handler = it->second;
    }
    Json resp = {{"jsonrpc", "2.0"}, {"id", req["id"]}};
    if (!handler) {
      resp["error"] = ErrorObject({-32601, "method not found: " + req["method"].get<std::string>(), std::nullopt});
    } else {
      try {
        auto r = handler(req.contains("params") ? req["params"] : Json());
        if (r) {
          resp["result"] = std::move(*r);
        } else {
          resp["error"] = ErrorObject(r.error());
        }
      } catch (const std::exception& e) {
        resp["error"] = ErrorObject({-32603, e.what(), std::nullopt});
      }
    }
    (void)Write(resp);  // a closed connection shows in WaitForClose()
  }
}

std::optional<Json> JsonRpcTestClient::WaitNext(std::vector<Json>& list, std::map<std::string, size_t>& cursors,
                                                const std::string& method, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  size_t& cursor = cursors[method];
  std::optional<Json> found;
  cv_.wait_for(lk, timeout, [&] {
    for (; cursor < list.size(); ++cursor) {
      if (list[cursor]["method"] == method) {
        found = list[cursor++];
        return true;
      }
    }
    return closed_ || stopping_;
  });
  return found;
}

std::optional<Json> JsonRpcTestClient::WaitForNotification(const std::string& method, std::chrono::milliseconds timeout) {
  return WaitNext(notifications_, notification_cursor_, method, timeout);
}

std::optional<Json> JsonRpcTestClient::WaitForRequest(const std::string& method, std::chrono::milliseconds timeout) {
  return WaitNext(requests_, request_cursor_, method, timeout);
}

namespace {
std::vector<Json> Filter(const std::vector<Json>& list, std::string_view method) {
  std::vector<Json> out;
  for (const auto& m : list) {
    if (method.empty() || m["method"] == method) out.push_back(m);
  }
  return out;
}
}  // namespace

std::vector<Json> JsonRpcTestClient::Notifications(std::string_view method) const {
  std::lock_guard lk(mu_);
  return Filter(notifications_, method);
}

std::vector<Json> JsonRpcTestClient::Requests(std::string_view method) const {
  std::lock_guard lk(mu_);
  return Filter(requests_, method);
}

std::optional<Json> JsonRpcTestClient::WaitForMessage(const std::function<bool(const Json&)>& pred,
                                                      std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  std::optional<Json> found;
  size_t seen = 0;
  cv_.wait_for(lk, timeout, [&] {
    for (; seen < messages_.size(); ++seen) {
      if (pred(messages_[seen])) {
        found = messages_[seen];
        return true;
      }
    }
    return closed_ || stopping_;
  });
  return found;
}

std::vector<Json> JsonRpcTestClient::Messages() const {
  std::lock_guard lk(mu_);
  return messages_;
}

std::vector<std::string> JsonRpcTestClient::Unparsable() const {
  std::lock_guard lk(mu_);
  return unparsable_;
}

bool JsonRpcTestClient::WaitForClose(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return closed_; });
}

bool JsonRpcTestClient::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::optional<std::string> JsonRpcTestClient::ReadError() const {
  std::lock_guard lk(mu_);
  return read_error_;
}

int JsonRpcTestClient::Pid() const {
  std::lock_guard lk(mu_);
  return child_ ? child_->process->Pid() : -1;
}

std::optional<int> JsonRpcTestClient::WaitForExit(std::chrono::milliseconds timeout) {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lk(mu_);
    child = child_;
  }
  if (!child) return std::nullopt;
  return child->WaitForExit(timeout);
}

void JsonRpcTestClient::Close() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
    cv_.notify_all();
  }
  if (!transport_) return;
  transport_->Interrupt();
  if (reader_.joinable()) reader_.join();
  if (handler_thread_.joinable()) handler_thread_.join();
  std::shared_ptr<Child> child;
  {
    std::lock_guard lk(mu_);
    child = child_;
  }
  if (child) child->WaitForExit(child->grace);  // kills it when the grace period passes
  transport_.reset();
}

Json FreeInputAsk(const std::string& requestId, const std::string& sessionId, const std::string& mode,
                  const std::string& question, const std::string& sessionType) {
  return Json{{"requestId", requestId},   {"sessionId", sessionId}, {"sessionType", sessionType},
              {"mode", mode},             {"chatTask", "FREE_INPUT"}, {"questionText", question},
              {"stream", true},           {"chatContext", {{"text", question}}}, {"extra", Json::object()}};
}

}  // namespace kemor::testing
