// The real kemor program's profile page server: it listens on 127.0.0.1 beside the login server and
// routes only the page's websocket path.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <regex>
#include <thread>

#include "base/process.h"
#include "base/test_wait.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::cmd::profilee2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
using kemor::base::testing::Eventually;
using kemor::testing::FreeLoopbackPort;

int GetStatus(int port, const std::string& target) {
  net::io_context io;
  net::ip::tcp::socket sock(io);
  beast::error_code ec;
  sock.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return -1;
  beast::http::request<beast::http::string_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, fmt::format("127.0.0.1:{}", port));
  beast::http::write(sock, req, ec);
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(sock, buf, res, ec);
  return ec ? -1 : static_cast<int>(res.result_int());
}

TEST(ProfileServerProcess, ListensBesideTheLoginServerAndServesOnlyTheWebsocketPath) {
  testing::LoopbackEngineEnv remote;
  ASSERT_TRUE(remote.Started());
  testing::TempDir tmp("kprof");
  fs::path work = tmp.Path() / "w";
  const int wsPort = FreeLoopbackPort(), httpPort = FreeLoopbackPort();
  base::ProcessOptions opts;
  opts.argv = {testing::KemorBinary(), "start", "--workDir", work.string(), "--socketPort", std::to_string(wsPort),
               "--httpPort", std::to_string(httpPort)};
  // the profile server's range is the HTTP range: left at its default, so a free port is found there
  opts.extra_env = {fmt::format("TAVISH_WEBSOCKET_PORT={}-{}", wsPort, wsPort)};
  opts.timeout = 60s;
  auto p = base::Process::Start(base::Background(), opts);
  ASSERT_TRUE(p.has_value()) << p.error().String();
  auto proc = std::move(*p);
  ASSERT_TRUE(Eventually([&] { return fs::exists(work / ".info.json"); }));

  std::smatch m;
  std::string log;
  static const std::regex kProfileLine("Using profile websocket channel: (\\d+)");
  ASSERT_TRUE(Eventually([&] {
    log = testing::ReadFile(work / "logs" / "kemor.log");
    return std::regex_search(log, m, kProfileLine);
  })) << log;
  const int profilePort = std::stoi(m[1].str());
  EXPECT_NE(profilePort, httpPort);
  EXPECT_NE(log.find(fmt::format("Using http server: {}", httpPort)), std::string::npos);
  // the account side does not serve the page's websocket yet (501); nothing else is routed there
  EXPECT_EQ(GetStatus(profilePort, "/ws"), 501);
  EXPECT_EQ(GetStatus(profilePort, "/profile"), 404);
  EXPECT_EQ(GetStatus(httpPort, "/profile"), 501);
  proc->Kill();
}

}  // namespace
}  // namespace kemor::cmd::profilee2e
