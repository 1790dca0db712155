// The real kemor program over its websocket link, next to its socket.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "base/test_wait.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd::wse2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using kemor::base::testing::Eventually;
using kemor::testing::JsonRpcTestClient;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;

class WsEngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    port_ = kemor::testing::FreeLoopbackPort();
    httpPort_ = kemor::testing::FreeLoopbackPort();
    base::ProcessOptions opts;
    opts.argv = {testing::KemorBinary(), "start", "--workDir", work_.string(), "--socketPort", std::to_string(port_),
                 "--httpPort", std::to_string(httpPort_)};
    // the login start opens no real browser: a stand-in xdg-open comes first on the path
    std::string bin = (tmp_.Path() / "bin").string();
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    opts.extra_env = {fmt::format("TAVISH_WEBSOCKET_PORT={}-{}", port_, port_),
                      fmt::format("TAVISH_HTTP_PORT={}-{}", httpPort_, httpPort_),
                      fmt::format("PATH={}:{}", bin, path ? path : "/usr/bin:/bin")};
    opts.timeout = 60s;
    auto p = base::Process::Start(base::Background(), opts);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    proc_ = std::move(*p);
    ASSERT_TRUE(Eventually([&] { return fs::exists(work_ / ".info.json"); }));
  }
  void TearDown() override {
    if (proc_) proc_->Kill();
  }
  std::unique_ptr<JsonRpcTestClient> Connect() {
    auto c = std::make_unique<JsonRpcTestClient>();
    auto st = c->ConnectWebSocket(fmt::format("ws://127.0.0.1:{}/", port_), 5000ms);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().String());
    return c;
  }

  testing::LoopbackEngineEnv remote_;
  testing::TempDir tmp_{"kwse2e"};
  fs::path work_ = tmp_.Path() / "w";
  int port_ = 0;
  int httpPort_ = 0;
  std::unique_ptr<base::Process> proc_;
};

TEST_F(WsEngineProcess, InfoFilesPingBadFramesAndForeignOrigins) {
  auto info = json::parse(testing::ReadFile(work_ / ".info.json"));
  EXPECT_EQ(info["websocketPort"], port_);
  EXPECT_TRUE(testing::ReadFile(work_ / ".info").starts_with(fmt::format("{}\n", port_)));

  auto a = Connect();
  auto pong = a->CallResult("ping");
  ASSERT_TRUE(pong.has_value()) << pong.error().String();
  EXPECT_EQ((*pong)["success"], true);
  // a message without Content-Length is dropped; the connection stays
  ASSERT_TRUE(a->SendRaw(R"({"jsonrpc":"2.0","id":99,"method":"ping"})").has_value());
  ASSERT_TRUE(a->CallResult("ping").has_value());
  for (const auto& m : a->Messages()) EXPECT_NE(m.value("id", json()), 99);

  // a page from a foreign origin cannot open the link
  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> ws(io);
  ws.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)));
  ws.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://evil.test"); }));
  beast::error_code ec;
  ws.handshake(fmt::format("127.0.0.1:{}", port_), "/", ec);
  EXPECT_EQ(ec, beast::websocket::error::upgrade_declined);

  // the login server: unknown paths, and a login start by POST only
  auto fetch = [&](beast::http::verb verb, const std::string& target) {
    net::io_context hio;
    net::ip::tcp::socket sock(hio);
    sock.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(httpPort_)));
    beast::http::request<beast::http::string_body> req{verb, target, 11};
    req.set(beast::http::field::host, fmt::format("127.0.0.1:{}", httpPort_));
    req.prepare_payload();
    beast::http::write(sock, req);
    beast::flat_buffer buf;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(sock, buf, res);
    return std::pair<int, std::string>(res.result_int(), res.body());
  };
  auto missing = fetch(beast::http::verb::get, "/no/such/page");
  EXPECT_EQ(missing.first, 404);
  EXPECT_TRUE(missing.second.starts_with("404 page not found\n")) << missing.second;
  EXPECT_GT(missing.second.size(), std::string("404 page not found\n").size());  // the banner follows
  EXPECT_EQ(fetch(beast::http::verb::get, "/auth/start").first, 405);
  auto start = fetch(beast::http::verb::post, "/auth/start");
  EXPECT_EQ(start.first, 200);
  EXPECT_EQ(start.second, "");
  ASSERT_TRUE(Eventually([&] {
    auto log = testing::ReadFile(work_ / "logs" / "kemor.log");
    return log.find("Opening browser to login") != std::string::npos;
  }));
  {
    auto log = testing::ReadFile(work_ / "logs" / "kemor.log");
    auto first = log.find("Opening browser to login");
    EXPECT_EQ(log.find("Opening browser to login", first + 1), std::string::npos);  // once: the GET started none
  }

  // a second client still gets the engine's broadcasts and answers
  auto b = Connect();
  ASSERT_TRUE(b->CallResult("ping").has_value());
  a->Close();
  b->Close();

  ::kill(proc_->Pid(), SIGTERM);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto r = proc_->Wait(ctx);
  cancel();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(fs::exists(work_ / ".info.json"));
}

// The npm `ws` client, as editor extensions use it, over the same link.
TEST_F(WsEngineProcess, NpmWsPeer) {
  const char* src = std::getenv("KEMOR_SOURCE_DIR");
  const fs::path top = src != nullptr && src[0] != '\0' ? fs::path(src) : fs::path("..");
  const fs::path wsDir = top / "deps" / "node_modules" / "ws";
  ASSERT_TRUE(fs::exists(wsDir / "package.json")) << "the pinned ws package is not installed: run scripts/setup";
  base::ProcessOptions opts;
  opts.argv = {"node", (top / "tests" / "support" / "ws_peer.js").string(), fs::absolute(wsDir).string(),
               std::to_string(port_)};
  opts.timeout = 30s;
  auto r = base::RunProcess(base::Background(), opts);
  ASSERT_TRUE(r.has_value()) << r.error().String();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto out = json::parse(r->out);
  EXPECT_EQ(out["foreign"], 403);
  EXPECT_EQ(out["ping"]["result"], (json{{"success", true}})) << out.dump();
  EXPECT_EQ(out["after"]["result"], (json{{"success", true}})) << out.dump();
  EXPECT_EQ(out["unframedAnswered"], false);
  EXPECT_EQ(out["close"], 1000);
}

}  // namespace
}  // namespace kemor::cmd::wse2e
