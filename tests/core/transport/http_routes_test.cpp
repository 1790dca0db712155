// The login server's route table and middlewares over a real loopback listener.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <stdexcept>

#include "core/transport/handler/http/routes.h"

namespace kemor::core::transport::routestest {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using handler::http::LocalRequest;
using handler::http::WrapResponseWriter;

class FakeAccount : public handler::http::HttpHandler {
 public:
  void HandleWebViewPage(WrapResponseWriter& w, const LocalRequest&) override { w.Write("page"); }
  void HandleWebViewWebSocket(WrapResponseWriter& w, const LocalRequest&) override { w.Write("ws"); }
  void LoginCallback(WrapResponseWriter&, const LocalRequest&) override { throw std::runtime_error("callback broke"); }
  void LoginCallbackWithOrganization(WrapResponseWriter& w, const LocalRequest&) override { w.Write("org"); }
  std::pair<std::string, bool> LoginStart(const base::Context&) override {
    starts++;
    return {"", true};
  }
  void RequestStaticResources(WrapResponseWriter& w, const LocalRequest& r) override { w.Write("static:" + r.path); }
  std::atomic<int> starts{0};
};

struct Answer {
  int status = -1;
  std::string body;
  std::string location;
};

Answer Fetch(int port, bhttp::verb verb, const std::string& target, std::string host = "", std::string pad = "") {
  net::io_context io;
  net::ip::tcp::socket sock(io);
  sock.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  bhttp::request<bhttp::string_body> req{verb, target, 11};
  req.set(bhttp::field::host, host.empty() ? fmt::format("localhost:{}", port) : host);
  if (!pad.empty()) req.set("X-Pad", pad);
  req.prepare_payload();
  beast::error_code wec;
  bhttp::write(sock, req, wec);
  beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  beast::error_code ec;
  bhttp::read(sock, buf, res, ec);
  if (ec) return {};
  return {static_cast<int>(res.result_int()), res.body(), std::string(res[bhttp::field::location])};
}

TEST(LoginRoutes, TableMiddlewaresAndChecks) {
  auto account = std::make_shared<FakeAccount>();
  handler::http::RouteListener listener(handler::http::CreateHttpServer(account));
  ASSERT_TRUE(listener.Start(0).has_value());
  const int port = listener.Port();
  const std::string notFound = "404 page not found\n" + std::string(handler::http::kNotFoundBanner);
  struct Case {
    const char* name;
    bhttp::verb verb;
    std::string target;
    std::string host;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"unknown path", bhttp::verb::get, "/nowhere", "", 404, notFound},
      {"crashing route, then serving goes on", bhttp::verb::get, "/auth/callback?code=1", "", 500, ""},
      {"page", bhttp::verb::get, "/profile", "", 200, "page"},
      {"organisation callback", bhttp::verb::get, "/auth/loginWithOrganization", "", 200, "org"},
      {"static file", bhttp::verb::get, "/static/js/app.js", "", 200, "static:/static/js/app.js"},
      {"login start by a link", bhttp::verb::get, "/auth/start", "", 405, ""},
      {"login start", bhttp::verb::post, "/auth/start", "", 200, ""},
      {"rebound host", bhttp::verb::post, "/auth/start", fmt::format("evil.test:{}", port), 403, "Forbidden"},
      {"other port", bhttp::verb::get, "/profile", "127.0.0.1:1", 403, "Forbidden"},
  };
  for (const auto& tc : cases) {
    auto a = Fetch(port, tc.verb, tc.target, tc.host);
    EXPECT_EQ(a.status, tc.status) << tc.name;
    EXPECT_EQ(a.body, tc.body) << tc.name;
  }
  EXPECT_EQ(account->starts.load(), 1);  // only the POST from the loopback host
  // a request head over the limit is dropped unanswered, and the server goes on
  EXPECT_EQ(Fetch(port, bhttp::verb::get, "/profile", "", std::string(32 * 1024, 'p')).status, -1);
  EXPECT_EQ(Fetch(port, bhttp::verb::get, "/profile").status, 200);
  auto redirect = Fetch(port, bhttp::verb::get, "/static");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.location, "/static/");
}

TEST(LoginRoutes, ProfileTableServesOnlyTheWebsocketPath) {
  auto account = std::make_shared<FakeAccount>();
  handler::http::RouteListener listener(handler::http::CreateProfileHandler(account));
  ASSERT_TRUE(listener.Start(0).has_value());
  EXPECT_EQ(Fetch(listener.Port(), bhttp::verb::get, "/ws").body, "ws");
  EXPECT_EQ(Fetch(listener.Port(), bhttp::verb::get, "/profile").status, 404);
}

}  // namespace
}  // namespace kemor::core::transport::routestest
