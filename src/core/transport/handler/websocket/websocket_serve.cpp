#include "core/transport/handler/websocket/websocket_serve.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/logging/logging.h"
#include "core/transport/handler/http/local_server.h"

namespace kemor::core::transport::handler::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace logging = common::logging;
using http::LocalHttpServer;

namespace {

class WsSession;
// The session whose message is being handled on this thread, if any: its writes go out from here.
thread_local const WsSession* tlDelivering = nullptr;

// One websocket connection as the carrier of a JSON-RPC connection: reads whole messages on the
// connection's strand and hands each to the connection there, and writes framed ones through a queue of
// sendQueueSize messages drained by the strand. A message answered while it is handled is written from
// the strand at once.
class WsSession : public Carrier, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<net::io_context> io, beast::tcp_stream stream) : io_(std::move(io)), ws_(std::move(stream)) {
    ws_.read_message_max(maxMessageSize);
    ws_.set_option(ws::stream_base::timeout{std::chrono::seconds(10), pongWait, true});
    ws_.text(true);
  }

  void Accept(http::HttpRequest req, std::shared_ptr<WebsocketServer> server) {
    auto self = shared_from_this();
    auto request = std::make_shared<http::HttpRequest>(std::move(req));
    ws_.async_accept(*request, [self, request, server](beast::error_code ec) {
      if (ec) {
        logging::Errorf("websocket upgrade failed: {}", ec.message());
        return;
      }
      server->Serve(self);
    });
  }

  bool Push(std::shared_ptr<CarrierSink> sink) override {
    {
      std::lock_guard lock(mu_);
      sink_ = std::move(sink);
    }
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->ReadNext(); });
    return true;
  }

  void Resume() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->ReadNext(); });
  }

  bool Full() const override {
    std::lock_guard lock(mu_);
    return queue_.size() >= sendQueueSize;
  }

  base::Result<std::optional<std::string>> Next() override {
    return base::Failf("websocket: messages are pushed, not read");
  }

  base::Status Write(const std::string& body, std::optional<std::chrono::steady_clock::time_point> deadline) override {
    std::string frame = AddJsonrpcHeader(body);
    const bool onStrand = tlDelivering == this;
    std::unique_lock lock(mu_);
    // The strand drains the queue, so it never waits for room; it handles a message only while the queue
    // has room, so it adds at most one frame past the bound.
    auto room = [&] { return closed_ || onStrand || queue_.size() < sendQueueSize; };
    if (deadline) {
      if (!cv_.wait_until(lock, *deadline, room)) return base::Failf("i/o timeout: the client's queue stayed full");
    } else {
      cv_.wait(lock, room);
    }
    if (closed_) return base::Fail(ErrConnectionClosed);
    queue_.push_back(std::move(frame));
    if (!writing_) {
      writing_ = true;
      if (onStrand) {
        lock.unlock();
        WriteNext();
      } else {
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->WriteNext(); });
      }
    }
    return base::Ok();
  }

  void Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      cv_.notify_all();
    }
    EndPush(base::Ok());
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      std::lock_guard lock(self->mu_);
      if (!self->writing_) self->SendClose();  // else the write in flight sends it when done
    });
  }

  bool Closed() const override {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  // On the strand.
  void ReadNext() {
    if (Closed()) return EndPush(base::Ok());
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  // On the strand.
  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec == ws::error::closed || Closed()) return EndPush(base::Ok());
      if (ec == ws::error::message_too_big) {
        // the library has failed the connection with close code 1009
        logging::Warnf("WebSocket message over {} bytes, connection closed", maxMessageSize);
      }
      return EndPush(base::Failf("websocket: {}", ec.message()));
    }
    std::string message = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (in_.capacity() > (1u << 20)) in_.shrink_to_fit();
    std::string warning;
    auto body = WebsocketBody(message, &warning);
    if (!body) {
      logging::Warn(warning);
      return ReadNext();
    }
    message = std::string();
    std::shared_ptr<CarrierSink> sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    if (!sink) return;
    tlDelivering = this;
    const bool more = sink->Take(*body);
    tlDelivering = nullptr;
    if (more) ReadNext();  // else the sink resumes reading
  }

  // Once: the sink learns the end, which lets go of the connection it keeps.
  void EndPush(base::Status why) {
    std::shared_ptr<CarrierSink> sink;
    {
      std::lock_guard lock(mu_);
      sink = std::move(sink_);
      sink_ = nullptr;
    }
    if (sink) sink->End(std::move(why));
  }

  // On the strand.
  void WriteNext() {
    {
      std::lock_guard lock(mu_);
      if (closed_ || queue_.empty()) {
        writing_ = false;
        if (closed_) SendClose();
        return;
      }
      current_ = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();
    }
    ws_.async_write(net::buffer(current_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        logging::Errorf("Cannot write message: {}, message prefix: {}", ec.message(), Prefix(self->current_));
        std::lock_guard lock(self->mu_);
        self->closed_ = true;
        self->writing_ = false;
        self->cv_.notify_all();
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        return;
      }
      self->current_.clear();
      self->WriteNext();
    });
  }

  // On the strand, under mu_, with no write in flight.
  void SendClose() {
    if (closeSent_) return;
    closeSent_ = true;
    if (!ws_.is_open()) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    ws_.async_close(ws::close_code::normal, [self = shared_from_this()](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  static std::string Prefix(const std::string& m) { return m.size() > 100 ? m.substr(0, 100) + "..." : m; }

  std::shared_ptr<net::io_context> io_;  // outlives the stream, which may end on another thread
  ws::stream<beast::tcp_stream> ws_;
  beast::flat_buffer in_;
  std::string current_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<CarrierSink> sink_;  // until the end
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
  bool closeSent_ = false;
};

}  // namespace

struct WebsocketListener::Impl {
  std::shared_ptr<WebsocketServer> server;
  std::unique_ptr<LocalHttpServer> http;
  std::mutex mu;
  std::vector<std::weak_ptr<WsSession>> sessions;

  void Track(const std::shared_ptr<WsSession>& s) {
    std::lock_guard lock(mu);
    std::erase_if(sessions, [](const auto& w) { return w.expired(); });
    sessions.push_back(s);
  }
};

WebsocketListener::WebsocketListener(std::shared_ptr<WebsocketServer> server, std::function<std::set<int>()> originPorts)
    : impl_(std::make_unique<Impl>()) {
  impl_->server = std::move(server);
  http::LocalServerOptions options;
  options.originPorts = std::move(originPorts);
  auto srv = impl_->server;
  auto* impl = impl_.get();
  impl_->http = std::make_unique<LocalHttpServer>(options, [srv, impl](http::HttpRequest req, beast::tcp_stream stream) {
    if (!ws::is_upgrade(req)) {
      auto res = LocalHttpServer::Text(req, beast::http::status::bad_request,
                                       "Bad Request\nwebsocket: the client is not using the websocket protocol");
      LocalHttpServer::Respond(std::move(stream), std::move(res));
      return;
    }
    auto session = std::make_shared<WsSession>(impl->http->Io(), std::move(stream));
    impl->Track(session);
    session->Accept(std::move(req), srv);
  });
}

WebsocketListener::~WebsocketListener() { Stop(); }

base::Status WebsocketListener::Start(int port) { return impl_->http->Start(port, 1); }

int WebsocketListener::Port() const { return impl_->http->Port(); }

void WebsocketListener::Stop() {
  if (!impl_ || !impl_->http) return;
  std::vector<std::weak_ptr<WsSession>> sessions;
  {
    std::lock_guard lock(impl_->mu);
    sessions.swap(impl_->sessions);
  }
  for (auto& w : sessions) {
    if (auto s = w.lock()) s->Close();
  }
  impl_->http->Stop();
}

}  // namespace kemor::core::transport::handler::websocket
