#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/test_wait.h"
#include "config/local_config.h"
#include "ide/lsp/lsp_client.h"
#include "support/fake_lsp_server.h"

namespace kemor::ide::lsp {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeLspServer;
using PlainJson = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A loopback port that nothing listens on.
uint16_t ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

LspSearchRequest Ask(const std::string& id, const std::string& query = "Run") {
  LspSearchRequest r;
  r.method = "kemor/search_symbol";
  r.id = id;
  r.params = Json{{"query", query}};
  return r;
}

// The reply the server gives to `req`, its result's result carrying `payload`.
PlainJson ReplyTo(const PlainJson& req, PlainJson payload) {
  return PlainJson{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"success", true}, {"result", std::move(payload)}}}};
}

std::shared_ptr<LspClient> ClientOf(const FakeLspServer& server, base::Duration pingPeriod = 60s) {
  return LspClient::New(LspClientOptions{.hostPort = server.hostPort(), .pingPeriod = pingPeriod, .reconnectDelay = 20ms});
}

TEST(LspClient, SendsARequestAndDecodesTheReply) {
  FakeLspServer server;
  server.SetHandler("kemor/search_symbol", [](const PlainJson& req) { return ReplyTo(req, {{"echo", req["params"]["query"]}}); });
  auto client = ClientOf(server);
  ASSERT_TRUE(client->IsConnected());
  EXPECT_EQ(client->Url(), "ws://" + server.hostPort() + "/ws");
  auto r = client->SendRequest(base::Background(), 2000, Ask("req-1", "Foo"));
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->id, "req-1");
  EXPECT_EQ(r->jsonrpc, "2.0");
  EXPECT_TRUE(r->result.success);
  EXPECT_EQ(r->result.result, (Json{{"echo", "Foo"}}));
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (PlainJson{{"jsonrpc", "2.0"}, {"method", "kemor/search_symbol"}, {"params", {{"query", "Foo"}}}, {"id", "req-1"}}));
  EXPECT_EQ(server.Connections(), 1);
}

TEST(LspClient, UnreachableServerGivesADisconnectedClientAndEveryLookupTriesAgain) {
  config::SetLspAddr("127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
  ResetLspClient();
  auto first = GetLspClient(base::Background());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->IsConnected());
  auto r = first->SendRequest(base::Background(), 100, Ask("r"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "client not connected");
  auto second = GetLspClient(base::Background());
  EXPECT_NE(second, first) << "a disconnected client is replaced by a fresh attempt";
  EXPECT_FALSE(second->IsConnected());

  // once a server listens there, the next lookup connects and the connected client is kept
  FakeLspServer server;
  config::SetLspAddr(server.hostPort());
  auto third = GetLspClient(base::Background());
  EXPECT_TRUE(third->IsConnected());
  EXPECT_EQ(GetLspClient(base::Background()), third);
  ResetLspClient();
  EXPECT_FALSE(third->IsConnected());
}

TEST(LspClient, RepliesWithOtherIdsAreSkipped) {
  FakeLspServer server;
  server.SetHandler("kemor/search_symbol", [](const PlainJson&) { return PlainJson(); });  // answered by the test
  auto client = ClientOf(server);
  ASSERT_TRUE(client->IsConnected());
  auto call = std::async(std::launch::async, [&] { return client->SendRequest(base::Background(), 10000, Ask("mine")); });
  ASSERT_TRUE(base::testing::Eventually([&] { return server.Requests().size() == 1; }));
  server.SendToAll({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"message", "hi"}}}});
  server.SendToAll(ReplyTo({{"id", "someone-else"}}, "wrong"));
  server.SendToAll(ReplyTo({{"id", "mine"}}, "right"));
  auto r = call.get();
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->result.result, "right");
}

TEST(LspClient, ReplyThatIsNotAJsonObjectFailsToParse) {
  struct Case {
    const char* name;
    PlainJson reply;
  } cases[] = {
      {"a bare string", "not a reply"},
      {"result of the wrong shape", {{"jsonrpc", "2.0"}, {"id", "p"}, {"result", "text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLspServer server;
    server.SetHandler("kemor/search_symbol", [reply = c.reply](const PlainJson&) { return reply; });
    auto client = ClientOf(server);
    auto r = client->SendRequest(base::Background(), 5000, Ask("p"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().String().starts_with("failed to parse response: ")) << r.error().String();
  }
}

// The second request is written only after the first one's reply was read.
TEST(LspClient, OneRequestAtATimeFromWriteToRead) {
  FakeLspServer server;
  server.SetHandler("kemor/search_symbol", [](const PlainJson& req) {
    if (req["id"] == "first") return PlainJson();  // answered by the test
    return ReplyTo(req, "second's");
  });
  auto client = ClientOf(server);
  ASSERT_TRUE(client->IsConnected());
  auto first = std::async(std::launch::async, [&] { return client->SendRequest(base::Background(), 10000, Ask("first")); });
  ASSERT_TRUE(base::testing::Eventually([&] { return server.Requests().size() == 1; }));
  auto second = std::async(std::launch::async, [&] { return client->SendRequest(base::Background(), 10000, Ask("second")); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(server.Requests().size(), 1u) << "the second request went out while the first waited for its reply";
  server.SendToAll(ReplyTo({{"id", "first"}}, "first's"));
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().String();
  ASSERT_TRUE(b) << b.error().String();
  EXPECT_EQ(a->result.result, "first's");
  EXPECT_EQ(b->result.result, "second's");
}

// A websocket server that answers nothing by itself: it records each message with the index of the
// connection it came on, and the test writes to one chosen connection (as a server that answers late
// writes to the connection the request came on). Everything runs on its one I/O thread.
class PerConnectionServer {
 public:
  PerConnectionServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~PerConnectionServer() {
    asio::post(io_, [this] {
      acceptor_.close();
      for (auto& c : conns_) {
        boost::system::error_code ignored;
        c->ws.next_layer().close(ignored);
      }
    });
    io_.stop();
    thread_.join();
  }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // (connection index, message) of everything received so far.
  std::vector<std::pair<int, std::string>> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Returns once the message is written (or the write failed).
  void SendOn(int conn, const std::string& text) {
    auto done = std::make_shared<std::promise<void>>();
    auto written = done->get_future();
    asio::post(io_, [this, conn, text, done] {
      auto c = conns_.at(static_cast<size_t>(conn));
      auto body = std::make_shared<std::string>(text);
      c->ws.text(true);
      c->ws.async_write(asio::buffer(*body), [body, done](boost::system::error_code, size_t) { done->set_value(); });
    });
    written.wait();
  }

 private:
  struct Conn {
    explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    beast::websocket::stream<tcp::socket> ws;
    beast::flat_buffer buf;
  };
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      auto c = std::make_shared<Conn>(std::move(s));
      int index = static_cast<int>(conns_.size());
      conns_.push_back(c);
      c->ws.async_accept([this, c, index](boost::system::error_code aec) {
        if (!aec) Read(c, index);
      });
      Accept();
    });
  }
  void Read(const std::shared_ptr<Conn>& c, int index) {
    c->ws.async_read(c->buf, [this, c, index](boost::system::error_code ec, size_t) {
      if (ec) return;
      {
        std::lock_guard lock(mu_);
        received_.emplace_back(index, beast::buffers_to_string(c->buf.data()));
      }
      c->buf.consume(c->buf.size());
      Read(c, index);
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> received_;
  std::thread thread_;
};

// A read time-out drops the connection, so a reply that comes later never answers the next request, even
// one with the same id (a chat turn's searches share its request id).
TEST(LspClient, ReadTimeOutReconnectsSoALateReplyIsNeverTaken) {
  PerConnectionServer server;
  auto client = LspClient::New(LspClientOptions{.hostPort = server.HostPort(), .reconnectDelay = 20ms});
  ASSERT_TRUE(client->IsConnected());
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto call = std::async(std::launch::async, [&] { return client->SendRequest(base::Background(), 2100, Ask("turn-1")); });
  ASSERT_TRUE(base::testing::Eventually([&] { return server.Received().size() == 1; }));
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(2099ms);
  EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout);
  clock->Advance(1ms);
  auto r = call.get();
  base::SetClock(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "failed to read response: i/o timeout");

  // the next request of the same turn, while the old connection's late reply arrives
  ASSERT_TRUE(base::testing::Eventually([&] { return client->IsConnected(); }));
  auto next = std::async(std::launch::async, [&] { return client->SendRequest(base::Background(), 5000, Ask("turn-1")); });
  ASSERT_TRUE(base::testing::Eventually([&] { return server.Received().size() == 2; }));
  const int oldConn = server.Received()[0].first, newConn = server.Received()[1].first;
  EXPECT_NE(newConn, oldConn) << "the timed-out connection was used again";
  server.SendOn(oldConn, ReplyTo({{"id", "turn-1"}}, "stale").dump());
  server.SendOn(newConn, ReplyTo({{"id", "turn-1"}}, "fresh").dump());
  auto answer = next.get();
  ASSERT_TRUE(answer) << answer.error().String();
  EXPECT_EQ(answer->result.result, "fresh");
}

TEST(LspClient, KeepAlivePingsAndReconnectsAfterTheServerDropsTheLink) {
  FakeLspServer server;
  server.SetHandler("kemor/search_symbol", [](const PlainJson& req) { return ReplyTo(req, "ok"); });
  auto client = ClientOf(server, 10ms);
  ASSERT_TRUE(client->IsConnected());
  EXPECT_TRUE(base::testing::Eventually([&] { return server.PingsReceived() >= 2; }));

  server.DropAll();
  ASSERT_TRUE(base::testing::Eventually([&] { return server.Connections() == 1 && client->IsConnected(); }));
  auto r = client->SendRequest(base::Background(), 5000, Ask("after-drop"));
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(r->result.result, "ok");
}

TEST(LspClient, ClosedClientNeverConnectsAgain) {
  FakeLspServer server;
  auto client = ClientOf(server);
  ASSERT_TRUE(client->IsConnected());
  client->Close();
  EXPECT_FALSE(client->IsConnected());
  ASSERT_TRUE(base::testing::Eventually([&] { return server.Connections() == 0; }));
  auto r = client->SendRequest(base::Background(), 100, Ask("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().String(), "client not connected");
  std::this_thread::sleep_for(60ms);  // three reconnect delays
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_FALSE(client->IsConnected());
}

}  // namespace
}  // namespace kemor::ide::lsp
