// The websocket link: real Beast websocket clients against the listener, the websocket server and the
// manager, with a small method table as the dispatcher.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <thread>

#include "core/transport/handler/http/local_server.h"
#include "core/transport/handler/websocket/websocket_serve.h"
#include "core/transport/manager/manager.h"
#include "core/transport/websocket_server.h"
#include "base/test_wait.h"
#include "core/transport/fakes.h"
#include "support/jsonrpc_test_client.h"

namespace kemor::core::transport::wstest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using kemor::testing::JsonRpcTestClient;
using testing::MethodTableHandler;
using base::testing::Eventually;



// A status line answer to one plain HTTP request.
int HttpStatus(int port, const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers) {
  net::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
  req.set(bhttp::field::host, fmt::format("127.0.0.1:{}", port));
  for (auto& [k, v] : headers) req.set(k, v);
  bhttp::write(sock, req);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  beast::error_code ec;
  bhttp::read(sock, buf, res, ec);
  return ec ? -1 : static_cast<int>(res.result_int());
}

class WsEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = std::make_shared<MethodTableHandler>();
    mgr_ = manager::InitManagerInst(handler_);
    server_ = NewWebsocketServer(handler_);
    manager::RegisterServerToManager(ConnectionTypeWebSocket, server_);
    timer_ = std::make_shared<IdleTimer>(IdleTimeout, [] {});
    mgr_->Run(timer_);
    listener_ = std::make_unique<handler::websocket::WebsocketListener>(server_);
    ASSERT_TRUE(listener_->Start(0).has_value());
  }
  void TearDown() override {
    server_->Stop();
    listener_->Stop();
    SetManagerInst(nullptr);
  }
  std::string Url() const { return fmt::format("ws://127.0.0.1:{}/", listener_->Port()); }
  std::unique_ptr<JsonRpcTestClient> Connect() {
    auto c = std::make_unique<JsonRpcTestClient>();
    auto st = c->ConnectWebSocket(Url(), 5000ms);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().String());
    return c;
  }
  // A raw Beast websocket client, with extra headers on its upgrade request.
  struct Raw {
    net::io_context io;
    beast::websocket::stream<tcp::socket> ws{io};
  };
  std::unique_ptr<Raw> Dial(std::function<void(beast::websocket::request_type&)> decorate, beast::error_code& ec) {
    auto raw = std::make_unique<Raw>();
    raw->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener_->Port())));
    raw->ws.set_option(beast::websocket::stream_base::decorator(decorate));
    raw->ws.handshake(fmt::format("127.0.0.1:{}", listener_->Port()), "/", ec);
    return raw;
  }

  std::shared_ptr<MethodTableHandler> handler_;
  std::shared_ptr<manager::Manager> mgr_;
  std::shared_ptr<WebsocketServer> server_;
  std::shared_ptr<IdleTimer> timer_;
  std::unique_ptr<handler::websocket::WebsocketListener> listener_;
};

TEST_F(WsEngine, PingRequestIdsSharedAcrossClientsAndBroadcast) {
  std::promise<std::string> asked;
  handler_->Register("ask", [](const base::Context& ctx, const WireRequest&) -> base::Result<std::string> {
    std::string answer;
    if (auto st = SendRequest(ctx, "question", std::string("{}"), &answer); !st) return base::Fail(st.error());
    return answer;
  });
  auto a = Connect();
  auto b = Connect();
  for (auto* c : {a.get(), b.get()}) {
    c->Handle("question", [](const json&) -> std::expected<json, kemor::testing::RpcError> { return json{{"ok", 1}}; });
    c->Handle("poll", [](const json&) -> std::expected<json, kemor::testing::RpcError> { return json(nullptr); });
    auto pong = c->CallResult("ping");
    ASSERT_TRUE(pong.has_value()) << pong.error().String();
    EXPECT_EQ(*pong, (json{{"success", true}}));
  }
  EXPECT_FALSE(timer_->Running());  // stopped by the first client
  ASSERT_TRUE(a->CallResult("ask").has_value());
  ASSERT_TRUE(b->CallResult("ask").has_value());
  auto qa = a->Requests("question");
  auto qb = b->Requests("question");
  ASSERT_EQ(qa.size(), 1u);
  ASSERT_EQ(qb.size(), 1u);
  EXPECT_EQ(qa[0]["id"], 1);  // one counter for all websocket clients, from 1
  EXPECT_EQ(qb[0]["id"], 2);
  EXPECT_EQ(qa[0]["IsMock"], false);

  // broadcasts reach both, as notifications and as requests
  SendBroadcast(base::Background(), "news", std::string(R"({"n":1})"));
  SendBroadcastWithTimeout(base::Background(), "poll", std::string(R"({"n":2})"));
  for (auto* c : {a.get(), b.get()}) {
    auto note = c->WaitForNotification("news", 5000ms);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ((*note)["params"], (json{{"n", 1}}));
    auto req = c->WaitForRequest("poll", 5000ms);
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ((*req)["params"], (json{{"n", 2}}));
  }

  a->Close();
  ASSERT_TRUE(Eventually([&] { return server_->GetClientList().size() == 1; }));
  EXPECT_FALSE(timer_->Running());
  b->Close();
  ASSERT_TRUE(Eventually([&] { return mgr_->ClientCount() == 0; }));
  EXPECT_TRUE(timer_->Running());  // set again when the last client left
  EXPECT_EQ(handler_->unregistered.load(), 2);
}

TEST_F(WsEngine, BadMessagesAreDroppedAndTheConnectionStays) {
  auto c = Connect();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"no Content-Length", R"({"jsonrpc":"2.0","id":7,"method":"ping"})"},
      {"lower-case header", "content-length: 40\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}"},
      {"no line feed", "Content-Length: 40"},
  };
  for (const auto& tc : cases) {
    ASSERT_TRUE(c->SendRaw(tc.bytes).has_value()) << tc.name;
    auto pong = c->CallResult("ping");
    ASSERT_TRUE(pong.has_value()) << tc.name;
  }
  for (const auto& m : c->Messages()) EXPECT_NE(m.value("id", json()), 7) << m.dump();
  // the stated length is never read
  ASSERT_TRUE(c->SendRaw("Content-Length: 999\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}  ").has_value());
  auto r = c->WaitForMessage([](const json& m) { return m.value("id", json()) == 8; }, 5000ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"], (json{{"success", true}}));
}

TEST_F(WsEngine, EngineRequestFailsAsSoonAsTheClientLeaves) {
  std::promise<std::string> outcome;
  auto fut = outcome.get_future();
  handler_->Register("ask", [&outcome](const base::Context& ctx, const WireRequest&) -> base::Result<std::string> {
    std::string answer;
    auto st = SendRequest(ctx, "question", std::string("{}"), &answer);  // no time-out
    outcome.set_value(st ? "answer" : "error:" + st.error().String());
    return std::string("null");
  });
  // a raw client that reads the question and leaves without answering
  beast::error_code ec;
  auto raw = Dial([](beast::websocket::request_type&) {}, ec);
  ASSERT_FALSE(ec) << ec.message();
  raw->ws.write(net::buffer(std::string("Content-Length: 34\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"ask\"}")));
  beast::flat_buffer buf;
  raw->ws.read(buf);
  EXPECT_NE(beast::buffers_to_string(buf.data()).find(R"("method":"question")"), std::string::npos);
  raw->ws.next_layer().close();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fut.get(), "error:jsonrpc2: connection is closed");
}

// Messages are read and at-once methods answered on the I/O thread; everything else keeps its order and
// the bound on messages in flight: a client past the bound is not read until a slot frees.
TEST_F(WsEngine, AtOnceAnswersBesideBusyHandlersWithOrderAndBound) {
  handler_->atOnce = {"ping"};
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<int> seen;
  handler_->Register("hold", [&](const base::Context&, const WireRequest& r) -> base::Result<std::string> {
    auto n = json::parse(r.Params.value_or("{}")).value("n", -1);
    std::unique_lock lock(mu);
    seen.push_back(n);
    cv.wait(lock, [&] { return open; });
    return std::string("null");
  });
  auto c = Connect();
  const int total = static_cast<int>(RpcConn::kMaxInFlight) + 36;
  auto sendHolds = [&](int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(c->Notify("hold", json{{"n", i}}).has_value());
  };
  sendHolds(0, 3);
  // the notifications' lane is held; a ping is answered at once beside it
  ASSERT_TRUE(c->Send(json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}}).has_value());
  EXPECT_TRUE(c->WaitForMessage([](const json& m) { return m.value("id", json()) == 7; }, 5000ms).has_value());
  sendHolds(3, total);
  ASSERT_TRUE(c->Send(json{{"jsonrpc", "2.0"}, {"id", 8}, {"method", "ping"}}).has_value());
  // every slot is taken: the ping behind the held messages is not read
  EXPECT_FALSE(c->WaitForMessage([](const json& m) { return m.value("id", json()) == 8; }, 300ms).has_value());
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  EXPECT_TRUE(c->WaitForMessage([](const json& m) { return m.value("id", json()) == 8; }, 5000ms).has_value());
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() == static_cast<size_t>(total);
  }));
  std::lock_guard lock(mu);
  for (int i = 0; i < total; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST_F(WsEngine, UpgradeChecksHostAndOrigin) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool accepted;
  };
  const int port = listener_->Port();
  const std::vector<Case> cases = {
      {"no origin", {}, true},
      {"own origin", {{"Origin", fmt::format("http://localhost:{}", port)}}, true},
      {"foreign origin", {{"Origin", "http://evil.test"}}, false},
      {"rebound page: origin host equals a foreign host", {{"Origin", fmt::format("http://evil.test:{}", port)}}, false},
      {"loopback origin on another port", {{"Origin", "http://127.0.0.1:1"}}, false},
      {"foreign host", {{"Host", fmt::format("evil.test:{}", port)}}, false},
  };
  for (const auto& tc : cases) {
    beast::error_code ec;
    auto raw = Dial([&](beast::websocket::request_type& req) {
      for (auto& [k, v] : tc.headers) req.set(k, v);
    }, ec);
    if (tc.accepted) {
      EXPECT_FALSE(ec) << tc.name << ": " << ec.message();
      ASSERT_TRUE(Eventually([&] { return server_->GetClientList().size() == 1; })) << tc.name;
      raw->ws.close(beast::websocket::close_code::normal, ec);
      ASSERT_TRUE(Eventually([&] { return server_->GetClientList().empty(); })) << tc.name;
    } else {
      EXPECT_EQ(ec, beast::websocket::error::upgrade_declined) << tc.name << ": " << ec.message();
      EXPECT_TRUE(server_->GetClientList().empty()) << tc.name;
    }
  }
  EXPECT_EQ(HttpStatus(port, "/any/path", {{"Origin", "http://evil.test"}}), 403);
  EXPECT_EQ(HttpStatus(port, "/any/path", {}), 400);
  EXPECT_EQ(HttpStatus(port, "/", {{"Host", "localhost:1"}}), 403);
}

TEST_F(WsEngine, OversizedMessageClosesWith1009) {
  beast::error_code ec;
  auto raw = Dial([](beast::websocket::request_type&) {}, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(Eventually([&] { return server_->GetClientList().size() == 1; }));
  std::string big = "Content-Length: 1\r\n\r\n" + std::string(maxMessageSize, ' ');
  raw->ws.write(net::buffer(big), ec);
  beast::flat_buffer buf;
  raw->ws.read(buf, ec);
  EXPECT_EQ(ec, beast::websocket::error::closed) << ec.message();
  EXPECT_EQ(raw->ws.reason().code, beast::websocket::close_code::too_big);
  EXPECT_TRUE(Eventually([&] { return server_->GetClientList().empty(); }));
  // a message just under the limit is read
  auto c = Connect();
  std::string pad(maxMessageSize - 200, ' ');
  ASSERT_TRUE(c->SendRaw("Content-Length: 1\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}" + pad).has_value());
  EXPECT_TRUE(c->WaitForMessage([](const json& m) { return m.value("id", json()) == 3; }, 10000ms).has_value());
}

TEST(LocalServerChecks, HostAndOriginRules) {
  struct HostCase {
    const char* host;
    bool ok;
  };
  for (const auto& tc : std::vector<HostCase>{{"127.0.0.1:8000", true},
                                              {"localhost:8000", true},
                                              {"127.0.0.1:8001", false},
                                              {"127.0.0.1", false},
                                              {"evil.test:8000", false},
                                              {"127.0.0.1.evil.test:8000", false},
                                              {"localhost:80x0", false},
                                              {"", false}}) {
    EXPECT_EQ(handler::http::HostAllowed(tc.host, 8000), tc.ok) << tc.host;
  }
  const std::set<int> ports{8000, 9000};
  struct OriginCase {
    const char* origin;
    bool ok;
  };
  for (const auto& tc : std::vector<OriginCase>{{"http://127.0.0.1:9000", true},
                                                {"https://localhost:8000", true},
                                                {"http://localhost:7000", false},
                                                {"http://evil.test:8000", false},
                                                {"file://localhost:8000", false},
                                                {"null", false}}) {
    EXPECT_EQ(handler::http::OriginAllowed(tc.origin, ports), tc.ok) << tc.origin;
  }
}

TEST(WebsocketBodyOf, Frames) {
  struct Case {
    std::string message;
    std::optional<std::string> body;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 2\r\n\r\n{}", "{}", ""},
      {"Content-Length: 0\r\n\r\n  {\"a\":1} \n", "{\"a\":1}", ""},
      {"Content-Length: 5\n{}", "{}", ""},
      {"{}", std::nullopt, "Unknown message header"},
      {"Content-Length: 2", std::nullopt, "Invalid incoming message"},
  };
  for (const auto& tc : cases) {
    std::string warning;
    EXPECT_EQ(WebsocketBody(tc.message, &warning), tc.body) << tc.message;
    EXPECT_EQ(warning, tc.warning) << tc.message;
  }
}

}  // namespace
}  // namespace kemor::core::transport::wstest
