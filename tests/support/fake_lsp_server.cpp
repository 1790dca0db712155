#include "support/fake_lsp_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace kemor::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

class FakeLspSession;

}  // namespace

class FakeLspServer::Impl : public std::enable_shared_from_this<FakeLspServer::Impl> {
 public:
  Impl() : acceptor_(io_) {}

  void Start() {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  void Stop();

  // On the server thread.
  Json Dispatch(const Json& req) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      if (req.is_object() && req.contains("method") && req["method"].is_string()) {
        auto it = handlers_.find(req["method"].get<std::string>());
        if (it != handlers_.end()) h = it->second;
      }
    }
    if (!h) return nullptr;
    return h(req);
  }

  // Runs f on the server thread and waits for it; inline when called from a handler.
  template <typename F>
  void RunOnServer(F&& f) {
    if (io_.get_executor().running_in_this_thread()) {
      f();
      return;
    }
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void CloseAll();

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;

  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<Json> requests_;
  std::atomic<int> connections_{0};
  std::atomic<int> pings_{0};
  std::set<std::shared_ptr<FakeLspSession>> sessions_;  // server thread only

 private:
  void Accept();
};

namespace {

class FakeLspSession : public std::enable_shared_from_this<FakeLspSession> {
 public:
  FakeLspSession(tcp::socket sock, FakeLspServer::Impl* server) : ws_(std::move(sock)), server_(server) {}

  void Start() {
    http::async_read(ws_.next_layer(), buffer_, upgrade_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnUpgrade(ec); });
  }

  void Send(std::string text) {
    if (!open_) return;
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) WriteNext();
  }

  // Drops the TCP connection without a closing handshake.
  void Abort() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
  }

  void Close() {
    if (!open_) return;
    open_ = false;
    server_->connections_--;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

 private:
  void OnUpgrade(beast::error_code ec) {
    if (ec) return Forget();
    if (!websocket::is_upgrade(upgrade_) || upgrade_.target() != "/ws") {
      auto res = std::make_shared<http::response<http::string_body>>(http::status::not_found, upgrade_.version());
      res->body() = "not found";
      res->prepare_payload();
      res->keep_alive(false);
      http::async_write(ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, size_t) {
        beast::error_code ignored;
        self->ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        self->Forget();
      });
      return;
    }
    ws_.control_callback([server = server_](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) server->pings_++;
    });
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Forget();
      self->open_ = true;
      self->server_->connections_++;
      self->Read();
    });
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        if (self->open_) {
          self->open_ = false;
          self->server_->connections_--;
        }
        return self->Forget();
      }
      std::string text = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      Json req = Json::parse(text, nullptr, false);
      if (!req.is_discarded()) {
        Json reply = self->server_->Dispatch(req);
        if (!reply.is_null()) self->Send(reply.dump());
      }
      if (self->open_) self->Read();
    });
  }

  void WriteNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        return;
      }
      if (!self->queue_.empty()) self->WriteNext();
    });
  }

  void Forget() { server_->sessions_.erase(shared_from_this()); }

  websocket::stream<tcp::socket> ws_;
  FakeLspServer::Impl* server_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer in_;
  std::deque<std::string> queue_;
  bool open_ = false;
};

}  // namespace

void FakeLspServer::Impl::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (ec) return;
    auto s = std::make_shared<FakeLspSession>(std::move(sock), this);
    sessions_.insert(s);
    s->Start();
    Accept();
  });
}

void FakeLspServer::Impl::Stop() {
  RunOnServer([this] {
    beast::error_code ec;
    acceptor_.close(ec);
    for (const auto& s : sessions_) s->Abort();
  });
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeLspServer::Impl::CloseAll() {
  for (const auto& s : sessions_) s->Close();
}

FakeLspServer::FakeLspServer() : impl_(std::make_shared<Impl>()) { impl_->Start(); }

FakeLspServer::~FakeLspServer() { impl_->Stop(); }

uint16_t FakeLspServer::port() const { return impl_->port_; }

std::string FakeLspServer::hostPort() const { return "127.0.0.1:" + std::to_string(impl_->port_); }

void FakeLspServer::SetHandler(const std::string& method, Handler h) {
  std::lock_guard lock(impl_->mu_);
  impl_->handlers_[method] = std::move(h);
}

std::vector<Json> FakeLspServer::Requests() const {
  std::lock_guard lock(impl_->mu_);
  return impl_->requests_;
}

void FakeLspServer::SendToAll(const Json& msg) {
  std::string text = msg.dump();
  impl_->RunOnServer([&] {
    for (const auto& s : impl_->sessions_) s->Send(text);
  });
}

int FakeLspServer::Connections() const { return impl_->connections_.load(); }

int FakeLspServer::PingsReceived() const { return impl_->pings_.load(); }

void FakeLspServer::DropAll() {
  impl_->RunOnServer([&] { impl_->CloseAll(); });
}

}  // namespace kemor::testing
