#include "ide/lsp/lsp_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "base/chan.h"
#include "common/logging/logging.h"
#include "config/local_config.h"
#include "util/record_io.h"

namespace kemor::ide::lsp {

KEMOR_RECORD_JSON(JSONRPCResult)
KEMOR_RECORD_JSON(JSONRPCResponse)
KEMOR_RECORD_JSON(LspSearchRequest)

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace logging = ::kemor::common::logging;

namespace {

// One open websocket. Its socket and stream are touched on the client's I/O thread only; `dead` is set
// there when the link breaks.
struct LspConn {
  explicit LspConn(asio::io_context& ioc) : ws(ioc), pingTimer(ioc), pingLimit(ioc) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buf;
  asio::steady_timer pingTimer;  // keep-alive period
  asio::steady_timer pingLimit;  // write deadline of one ping
  std::deque<std::function<void()>> writes;  // one write (message or ping) at a time
  bool writing = false;
  bool closing = false;
  std::atomic<bool> dead{false};
};

// The reply a request waits for: the first message with its id (or the first that is not JSON).
struct PendingReply {
  Json id;
  base::Chan<base::Result<JSONRPCResponse>> reply{1};
  bool settled = false;
};

}  // namespace

struct LspClient::Impl {
  explicit Impl(LspClientOptions o)
      : options(std::move(o)), url(fmt::format("ws://{}/ws", options.hostPort)), work(asio::make_work_guard(ioc)), reconnect(1) {
    auto [c, cancel] = base::WithCancel(base::Background());
    lifetime = c;
    cancelLifetime = cancel;
    ioThread = std::thread([this] { ioc.run(); });
    reconnectThread = std::thread([this] { ReconnectLoop(); });
  }

  ~Impl() {
    Close();
    if (reconnectThread.joinable()) reconnectThread.join();
    work.reset();
    ioc.stop();
    if (ioThread.joinable()) ioThread.join();
  }

  // Runs fn on the I/O thread and waits for it.
  template <class F>
  auto OnIo(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto done = task.get_future();
    asio::post(ioc, [&task] { task(); });
    return done.get();
  }

  // ---- connecting ----------------------------------------------------------------------------------

  void Connect() {
    std::unique_lock lock(mu);
    if (closed) return;
    auto dialed = Dial();
    if (!dialed) {
      logging::Warnf("Failed to connect to server: {}", dialed.error().String());
      ScheduleReconnect();
      return;
    }
    conn = *dialed;
    logging::Infof("Successfully connected to server: {}", url);
    auto c = conn;
    asio::post(ioc, [this, c] {
      StartRead(c);
      ArmKeepAlive(c);
    });
  }

  base::Result<std::shared_ptr<LspConn>> Dial() {
    auto c = std::make_shared<LspConn>(ioc);
    auto colon = options.hostPort.rfind(':');
    if (colon == std::string::npos) return base::Failf("bad address {}", options.hostPort);
    std::string host = options.hostPort.substr(0, colon), port = options.hostPort.substr(colon + 1);
    auto done = std::make_shared<std::promise<boost::system::error_code>>();
    auto result = done->get_future();
    auto resolver = std::make_shared<tcp::resolver>(ioc);
    asio::post(ioc, [=, this] {
      resolver->async_resolve(host, port, [=, this](boost::system::error_code ec, tcp::resolver::results_type eps) {
        if (ec) return done->set_value(ec);
        asio::async_connect(c->ws.next_layer(), eps, [=, this](boost::system::error_code ec2, const tcp::endpoint&) {
          if (ec2) return done->set_value(ec2);
          c->ws.async_handshake(options.hostPort, "/ws", [=](boost::system::error_code ec3) { done->set_value(ec3); });
        });
      });
    });
    if (result.wait_for(options.dialLimit) != std::future_status::ready) {
      OnIo([&] {
        resolver->cancel();
        boost::system::error_code ignored;
        c->ws.next_layer().close(ignored);
      });
      result.wait();
      return base::Fail("dial timeout");
    }
    if (auto ec = result.get()) {
      OnIo([&] {
        boost::system::error_code ignored;
        c->ws.next_layer().close(ignored);
      });
      return base::Fail(ec.message());
    }
    return c;
  }

  void ScheduleReconnect() {
    auto timer = std::make_shared<asio::steady_timer>(ioc, options.reconnectDelay);
    timer->async_wait([this, timer](boost::system::error_code ec) {
      if (!ec) reconnect.TrySend(1);
    });
  }

  void ReconnectLoop() {
    for (;;) {
      auto signal = reconnect.Recv(lifetime);
      if (!signal) return;
      {
        std::shared_lock lock(mu);
        if (closed) continue;
      }
      logging::Info("Attempting to reconnect...");
      CloseConnection();
      Connect();
    }
  }

  // ---- the I/O thread's side of a connection ---------------------------------------------------------

  void StartRead(const std::shared_ptr<LspConn>& c) {
    c->ws.async_read(c->buf, [this, c](boost::system::error_code ec, size_t) {
      if (ec) return OnLinkLost(c, ec.message());
      std::string text = beast::buffers_to_string(c->buf.data());
      c->buf.consume(c->buf.size());
      Deliver(text);
      StartRead(c);
    });
  }

  void OnLinkLost(const std::shared_ptr<LspConn>& c, const std::string& why) {
    if (c->dead.exchange(true)) return;
    c->pingTimer.cancel();
    c->pingLimit.cancel();
    Settle(base::Fail("failed to read response: " + why));
    if (!c->closing) reconnect.TrySend(1);
  }

  void Deliver(const std::string& text) {
    std::lock_guard lock(pendingMu);
    if (!pending || pending->settled) return;  // nothing asked: unsolicited
    Json j;
    try {
      j = Json::parse(text);
    } catch (const std::exception& e) {
      SettleLocked(base::Fail(std::string("failed to parse response: ") + e.what()));
      return;
    }
    if (!j.is_object()) {
      SettleLocked(base::Fail("failed to parse response: not a JSON object: " + text.substr(0, 200)));
      return;
    }
    const Json* id = util::record::FindKey(j, "id");
    if (!id || *id != pending->id) {
      logging::Debugf("lsp client: skipped a message that does not answer the request: {}", text.substr(0, 200));
      return;
    }
    try {
      SettleLocked(j.get<JSONRPCResponse>());
    } catch (const std::exception& e) {
      SettleLocked(base::Fail(std::string("failed to parse response: ") + e.what()));
    }
  }

  void Settle(base::Result<JSONRPCResponse> r) {
    std::lock_guard lock(pendingMu);
    SettleLocked(std::move(r));
  }
  void SettleLocked(base::Result<JSONRPCResponse> r) {
    if (!pending || pending->settled) return;
    pending->settled = true;
    pending->reply.TrySend(std::move(r));
  }

  // Queues a write (a message or a ping); one runs at a time. done gets its error.
  void Write(const std::shared_ptr<LspConn>& c, std::optional<std::string> text,
             std::function<void(boost::system::error_code)> done) {
    c->writes.push_back([this, c, text = std::move(text), done = std::move(done)]() mutable {
      auto finish = [this, c, done](boost::system::error_code ec) {
        c->writing = false;
        done(ec);
        NextWrite(c);
      };
      if (c->dead) return finish(asio::error::not_connected);
      c->writing = true;
      if (text) {
        auto body = std::make_shared<std::string>(std::move(*text));
        c->ws.text(true);
        c->ws.async_write(asio::buffer(*body), [body, finish](boost::system::error_code ec, size_t) { finish(ec); });
      } else {
        c->pingLimit.expires_after(options.pingWriteLimit);
        c->pingLimit.async_wait([c](boost::system::error_code ec) {
          if (ec) return;
          boost::system::error_code ignored;
          c->ws.next_layer().close(ignored);  // the ping did not go out in time
        });
        c->ws.async_ping({}, [c, finish](boost::system::error_code ec) {
          c->pingLimit.cancel();
          finish(ec);
        });
      }
    });
    if (!c->writing) NextWrite(c);
  }
  void NextWrite(const std::shared_ptr<LspConn>& c) {
    if (c->writing || c->writes.empty()) return;
    auto op = std::move(c->writes.front());
    c->writes.pop_front();
    op();
  }

  void ArmKeepAlive(const std::shared_ptr<LspConn>& c) {
    c->pingTimer.expires_after(options.pingPeriod);
    c->pingTimer.async_wait([this, c](boost::system::error_code ec) {
      if (ec || c->dead) return;
      Write(c, std::nullopt, [this, c](boost::system::error_code wec) {
        if (wec && !c->closing) {
          logging::Warnf("Failed to send ping: {}", wec.message());
          reconnect.TrySend(1);
        }
      });
      ArmKeepAlive(c);
    });
  }

  // ---- closing -------------------------------------------------------------------------------------

  // Drops the current connection and its keep-alive.
  void CloseConnection() {
    std::unique_lock lock(mu);
    CloseConnectionLocked();
  }
  void CloseConnectionLocked() {
    if (!conn) return;
    auto c = std::move(conn);
    conn.reset();
    asio::post(ioc, [c] {
      c->closing = true;
      c->dead = true;
      c->pingTimer.cancel();
      c->pingLimit.cancel();
      boost::system::error_code ignored;
      c->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      c->ws.next_layer().close(ignored);
    });
  }

  void Close() {
    std::unique_lock lock(mu);
    closed = true;
    cancelLifetime();
    CloseConnectionLocked();
  }

  bool IsConnected() {
    std::shared_lock lock(mu);
    return !closed && conn && !conn->dead;
  }

  base::Result<JSONRPCResponse> SendRequest(int64_t timeoutMs, const LspSearchRequest& request) {
    std::lock_guard one(requestMu);  // the write and the read of one request
    std::shared_ptr<LspConn> c;
    {
      std::shared_lock lock(mu);
      if (!closed && conn && !conn->dead) c = conn;
    }
    if (!c) return base::Fail("client not connected");
    std::string text;
    try {
      text = Json(request).dump();
    } catch (const std::exception& e) {
      return base::Fail(std::string("failed to serialize request: ") + e.what());
    }
    auto slot = std::make_shared<PendingReply>();
    slot->id = request.id;
    {
      std::lock_guard lock(pendingMu);
      pending = slot;
    }
    auto clear = [this] {
      std::lock_guard lock(pendingMu);
      pending.reset();
    };
    // the deadline counts from the end of the write, as a read deadline would
    std::promise<boost::system::error_code> wrote;
    auto written = wrote.get_future();
    asio::post(ioc, [&, c] { Write(c, std::move(text), [&wrote](boost::system::error_code ec) { wrote.set_value(ec); }); });
    if (auto ec = written.get()) {
      clear();
      return base::Fail("failed to send request: " + ec.message());
    }
    auto reply = slot->reply.RecvFor(std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)));
    clear();
    if (!reply) {
      // a reply that comes later must not answer the next request: start over on a new connection
      {
        std::unique_lock lock(mu);
        if (conn == c) CloseConnectionLocked();
      }
      reconnect.TrySend(1);
      return base::Fail("failed to read response: i/o timeout");
    }
    return std::move(*reply);
  }

  LspClientOptions options;
  std::string url;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread ioThread;

  mutable std::shared_mutex mu;  // conn, closed
  std::shared_ptr<LspConn> conn;
  bool closed = false;

  base::Context lifetime;
  base::CancelFunc cancelLifetime;
  base::Chan<int> reconnect;  // room for one signal
  std::thread reconnectThread;

  std::mutex requestMu;
  std::mutex pendingMu;
  std::shared_ptr<PendingReply> pending;
};

std::shared_ptr<LspClient> LspClient::New(LspClientOptions options) {
  std::shared_ptr<LspClient> client(new LspClient(std::make_unique<Impl>(std::move(options))));
  client->impl_->Connect();
  return client;
}

LspClient::LspClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LspClient::~LspClient() = default;

const std::string& LspClient::Url() const { return impl_->url; }
bool LspClient::IsConnected() const { return impl_->IsConnected(); }
void LspClient::Close() { impl_->Close(); }

base::Result<JSONRPCResponse> LspClient::SendRequest(const base::Context&, int64_t timeoutMs, const LspSearchRequest& request) {
  return impl_->SendRequest(timeoutMs, request);
}

namespace {
std::shared_mutex g_lspClientMu;
std::shared_ptr<LspClient> g_lspLongTimeClient;
}  // namespace

std::shared_ptr<LspClient> GetLspClient(const base::Context&) {
  {
    std::shared_lock lock(g_lspClientMu);
    if (g_lspLongTimeClient && g_lspLongTimeClient->IsConnected()) return g_lspLongTimeClient;
  }
  std::unique_lock lock(g_lspClientMu);
  if (g_lspLongTimeClient && g_lspLongTimeClient->IsConnected()) return g_lspLongTimeClient;
  if (g_lspLongTimeClient) g_lspLongTimeClient->Close();
  g_lspLongTimeClient = LspClient::New(LspClientOptions{.hostPort = config::GetLspAddr()});
  return g_lspLongTimeClient;
}

void ResetLspClient() {
  std::shared_ptr<LspClient> old;
  {
    std::unique_lock lock(g_lspClientMu);
    old = std::move(g_lspLongTimeClient);
  }
  if (old) old->Close();
}

}  // namespace kemor::ide::lsp
