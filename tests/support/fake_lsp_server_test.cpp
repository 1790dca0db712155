#include "support/fake_lsp_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace kemor::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A plain blocking Beast websocket client.
class WsClient {
 public:
  explicit WsClient(uint16_t port, const std::string& path = "/ws") : ws_(ioc_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", path, ec_);
  }
  beast::error_code handshake_error() const { return ec_; }
  void Send(const Json& msg) { ws_.write(asio::buffer(msg.dump())); }
  // Next message (blocks), or a discarded value when the connection ends.
  Json Read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    last_read_error_ = ec;
    if (ec) return Json(Json::value_t::discarded);
    return Json::parse(beast::buffers_to_string(buf.data()));
  }
  void Ping() { ws_.ping({}); }
  beast::error_code last_read_error() const { return last_read_error_; }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code ec_;
  beast::error_code last_read_error_;
};

template <typename F>
bool Eventually(F f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

TEST(FakeLspServer, AnswersKnownMethodsAndRecordsEveryRequest) {
  FakeLspServer server;
  EXPECT_EQ(server.hostPort(), "127.0.0.1:" + std::to_string(server.port()));
  server.SetHandler("textDocument/diagnostic", [](const Json& req) {
    return Json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", {{"kind", "full"}, {"items", Json::array()}}}};
  });
  server.SetHandler("silent", [](const Json&) { return Json(); });

  WsClient c(server.port());
  ASSERT_FALSE(c.handshake_error()) << c.handshake_error().message();
  ASSERT_TRUE(Eventually([&] { return server.Connections() == 1; }));

  c.Send({{"jsonrpc", "2.0"}, {"method", "unknown"}, {"id", 0}});
  c.Send({{"jsonrpc", "2.0"}, {"method", "silent"}, {"id", 1}});
  c.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/diagnostic"}, {"params", {{"x", 1}}}, {"id", 2}});
  Json reply = c.Read();
  ASSERT_FALSE(reply.is_discarded());
  EXPECT_EQ(reply["id"], 2);  // the first two got nothing
  EXPECT_EQ(reply["result"]["kind"], "full");

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0]["method"], "unknown");
  EXPECT_EQ(reqs[2]["params"]["x"], 1);
}

TEST(FakeLspServer, PushesCountsPingsAndDrops) {
  FakeLspServer server;
  WsClient a(server.port());
  WsClient b(server.port());
  ASSERT_TRUE(Eventually([&] { return server.Connections() == 2; }));

  server.SendToAll({{"method", "hello"}});
  EXPECT_EQ(a.Read()["method"], "hello");
  EXPECT_EQ(b.Read()["method"], "hello");

  a.Ping();
  a.Send({{"method", "after-ping"}});  // the server sees the ping before this message
  ASSERT_TRUE(Eventually([&] { return server.Requests().size() == 1; }));
  EXPECT_EQ(server.PingsReceived(), 1);

  server.DropAll();
  EXPECT_TRUE(a.Read().is_discarded());
  EXPECT_EQ(a.last_read_error(), websocket::error::closed);
  EXPECT_TRUE(b.Read().is_discarded());
  EXPECT_TRUE(Eventually([&] { return server.Connections() == 0; }));

  // Still accepting after a drop.
  WsClient c(server.port());
  EXPECT_FALSE(c.handshake_error());
  EXPECT_TRUE(Eventually([&] { return server.Connections() == 1; }));
}

TEST(FakeLspServer, RefusesOtherPaths) {
  FakeLspServer server;
  WsClient c(server.port(), "/other");
  EXPECT_TRUE(c.handshake_error());
  EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
}  // namespace kemor::testing
