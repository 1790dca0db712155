// The login methods and the login server of the real kemor program, against the fake remote service.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "base/process.h"
#include "base/test_wait.h"
#include "encrypt/encrypt.h"
#include "support/jsonrpc_test_client.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"
#include "util/url_query.h"

namespace kemor::cmd::logine2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using kemor::base::testing::Eventually;
using kemor::testing::JsonRpcTestClient;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;

struct Fetched {
  int status = 0;
  std::string location, body;
  std::map<std::string, std::string> headers;
};

// One GET of an http://127.0.0.1:<port>/... URL.
Fetched Get(const std::string& url) {
  std::string rest = url.substr(url.find("//") + 2);
  std::string hostport = rest.substr(0, rest.find('/'));
  std::string target = rest.substr(rest.find('/'));
  int port = std::stoi(hostport.substr(hostport.find(':') + 1));
  net::io_context io;
  net::ip::tcp::socket sock(io);
  sock.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  beast::http::request<beast::http::string_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, hostport);
  beast::http::write(sock, req);
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(sock, buf, res);
  Fetched f;
  f.status = res.result_int();
  f.body = res.body();
  for (const auto& h : res) f.headers[std::string(h.name_string())] = std::string(h.value());
  if (auto it = res.find(beast::http::field::location); it != res.end()) f.location = std::string(it->value());
  return f;
}

std::string Encoded(const std::string& text) { return util::QueryEscape(encrypt::CustomEncryptV1(text)); }

json PassStatus(const std::string& id, const std::string& wl = "PASS") {
  return {{"id", id}, {"accountId", "acc-" + id}, {"name", "Ann"}, {"whitelistStatus", wl}, {"expireTime", 1}};
}

class LoginEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    remote_.SetRemoteConfig("login_url", remote_.Service().LoginUrl());
    auto& svc = remote_.Service();
    svc.SetUserStatus(PassStatus("u-1"));
    svc.SetGrants(json::array({{{"userId", "u-1"}, {"userName", "Ann"}, {"grantType", "personal"}}}));
    svc.SetLoginPageUser({"a-1", "u-1", "Ann", "tk-1", "rf-1", 4102444800000},
                         [](std::string_view b) { return encrypt::CustomEncryptV1(b); });
    // the browser opener the engine runs: it notes the address it was given
    fs::create_directories(tmp_.Path() / "bin");
    std::string opener = (tmp_.Path() / "bin" / "xdg-open").string();
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (tmp_.Path() / "opened").string() << "'\n";
    ::chmod(opener.c_str(), 0700);

    port_ = kemor::testing::FreeLoopbackPort();
    httpPort_ = kemor::testing::FreeLoopbackPort();
    base::ProcessOptions opts;
    opts.argv = {testing::KemorBinary(), "start", "--workDir", work_.string(), "--socketPort", std::to_string(port_),
                 "--httpPort", std::to_string(httpPort_)};
    const char* path = std::getenv("PATH");
    opts.extra_env = {fmt::format("TAVISH_WEBSOCKET_PORT={}-{}", port_, port_),
                      fmt::format("TAVISH_HTTP_PORT={}-{}", httpPort_, httpPort_),
                      fmt::format("PATH={}:{}", (tmp_.Path() / "bin").string(), path ? path : "/usr/bin:/bin")};
    opts.timeout = 120s;
    auto p = base::Process::Start(base::Background(), opts);
    ASSERT_TRUE(p.has_value()) << p.error().String();
    proc_ = std::move(*p);
    ASSERT_TRUE(Eventually([&] { return fs::exists(work_ / ".info.json"); }));
    ipc_ = std::make_unique<JsonRpcTestClient>();
    auto sock = json::parse(testing::ReadFile(work_ / ".info.json"))["ipcServerPath"].get<std::string>();
    ASSERT_TRUE(ipc_->ConnectUnix(sock, 5000ms));
    ws_ = std::make_unique<JsonRpcTestClient>();
    ASSERT_TRUE(ws_->ConnectWebSocket(fmt::format("ws://127.0.0.1:{}/", port_), 5000ms));
    ASSERT_TRUE(ipc_->CallResult("ping"));
    ASSERT_TRUE(ws_->CallResult("ping"));
  }
  void TearDown() override {
    if (proc_) proc_->Kill();
  }
  json Call(JsonRpcTestClient& c, const std::string& method, const json& params = json::object()) {
    auto r = c.CallResult(method, params, 15000ms);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().String());
    return r ? *r : json();
  }
  std::optional<json> Report(JsonRpcTestClient& c, int status, std::chrono::milliseconds limit = 5000ms) {
    auto m = c.WaitForMessage(
        [&](const json& msg) {
          return msg.value("method", "") == "auth/report" && msg["params"].value("status", 0) == status;
        },
        limit);
    if (!m) return std::nullopt;
    return (*m)["params"];
  }
  fs::path UserFile() { return work_ / "cache" / "user"; }

  testing::LoopbackEngineEnv remote_;
  testing::TempDir tmp_{"klogine2e"};
  fs::path work_ = tmp_.Path() / "w";
  int port_ = 0;
  int httpPort_ = 0;
  std::unique_ptr<base::Process> proc_;
  std::unique_ptr<JsonRpcTestClient> ipc_, ws_;
};

TEST_F(LoginEngine, BrowserLoginThroughTheLoginPageAndItsNotices) {
  auto start = Call(*ipc_, "auth/login", json::object());
  ASSERT_EQ(start["success"], true);
  std::string url = start["url"];
  auto q = util::ParseParameters(url);
  std::vector<std::string> keys;
  for (const auto& [k, v] : q) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"challenge", "challenge_method", "machine_id", "nonce", "port", "state"}));
  EXPECT_EQ(q["state"], "2-" + q["nonce"]);
  EXPECT_EQ(q["challenge"].size(), 43u);
  EXPECT_EQ(q["port"], std::to_string(httpPort_));

  // the opener makes the file before it writes the address: wait for the address itself
  ASSERT_TRUE(Eventually([&] { return !testing::ReadFile(tmp_.Path() / "opened").empty(); }));
  EXPECT_EQ(testing::ReadFile(tmp_.Path() / "opened"), url);
  auto login_page = Get(url);
  ASSERT_EQ(login_page.status, 302);
  ASSERT_EQ(login_page.location.rfind(fmt::format("http://127.0.0.1:{}/auth/callback?state={}&", httpPort_, q["nonce"]), 0), 0u);
  auto page = Get(login_page.location);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("window.error_code = 0;"), std::string::npos) << page.body;
  EXPECT_EQ(page.headers.count("Access-Control-Allow-Origin"), 0u);
  EXPECT_TRUE(Eventually([&] { return fs::exists(UserFile()); }));

  auto on_socket = Report(*ipc_, 2);
  ASSERT_TRUE(on_socket);
  EXPECT_EQ((*on_socket)["id"], "u-1");
  EXPECT_EQ((*on_socket)["token"], "tk-1");
  auto on_ws = Report(*ws_, 2);
  ASSERT_TRUE(on_ws);
  EXPECT_EQ((*on_ws)["token"], "");
  EXPECT_EQ((*on_ws)["refreshToken"], "");

  auto replay = Get(login_page.location);
  EXPECT_NE(replay.body.find("window.error_code = 2;"), std::string::npos);

  auto status_ipc = Call(*ipc_, "auth/status");
  EXPECT_EQ(status_ipc["status"], 2);
  EXPECT_EQ(status_ipc["token"], "tk-1");
  auto status_ws = Call(*ws_, "auth/status");
  EXPECT_EQ(status_ws["status"], 2);
  EXPECT_EQ(status_ws["token"], "");

  auto fonts = Get(fmt::format("http://127.0.0.1:{}/static/0.1.12/images/pixel.png", httpPort_));
  EXPECT_EQ(fonts.headers["Content-Type"], "image/png");

  EXPECT_EQ(Call(*ipc_, "auth/switchAccount", {{"userId", "someone-else"}})["errorCode"], "user not valid");

  // a repeated "login" of the same user and tokens sends nothing more
  auto before = ipc_->Notifications("auth/report").size();
  json same = {{"syncEventType", "login"},
               {"userInfo",
                {{"status", 2}, {"name", "Ann"}, {"aid", "a-1"}, {"uid", "u-1"}, {"securityOauthToken", "tk-1"},
                 {"refreshToken", "rf-1"}, {"tokenExpireTime", 4102444800000}}}};
  EXPECT_EQ(Call(*ipc_, "auth/syncUserInfo", same)["success"], true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ipc_->Notifications("auth/report").size(), before);

  auto refreshed = Call(*ipc_, "auth/refreshToken",
                        {{"securityOauthToken", "tk-2"}, {"refreshToken", "rf-2"}, {"tokenExpireTime", 4102444900000}});
  EXPECT_EQ(refreshed["success"], true);
  auto sync_ipc = ipc_->WaitForNotification("auth/syncTokenUpdate", 5000ms);
  ASSERT_TRUE(sync_ipc);
  EXPECT_EQ((*sync_ipc)["params"]["token"], "tk-2");
  auto sync_ws = ws_->WaitForNotification("auth/syncTokenUpdate", 5000ms);
  ASSERT_TRUE(sync_ws);
  EXPECT_EQ((*sync_ws)["params"]["token"], "");

  auto out = Call(*ipc_, "auth/logout");
  EXPECT_EQ(out["success"], true);
  EXPECT_FALSE(fs::exists(UserFile()));
  auto logged_out = Report(*ipc_, 1);
  ASSERT_TRUE(logged_out);
  EXPECT_EQ((*logged_out)["whitelist"], 4);
  auto sign = Call(*ipc_, "dataPolicy/sign");
  EXPECT_EQ(sign["errorCode"], "data_policy_sign_error");
  EXPECT_EQ(sign["result"]["signStatus"], "");
}

TEST_F(LoginEngine, ForwardedCallbacksAndDeviceLogin) {
  auto nonce = Call(*ipc_, "login/generate_nonce");
  ASSERT_EQ(nonce["success"], true);
  std::string n = nonce["nonce"];
  std::string auth = Encoded(json{{"uid", "u-1"}, {"aid", "a-1"}, {"orgId", ""}, {"name", "Ann"}}.dump());
  std::string token = Encoded("tk-9\nrf-9\n4102444800000");
  auto bad = Call(*ipc_, "login/auth_callback", {{"nonce", n}, {"auth", "%%%"}, {"tokenString", token}});
  EXPECT_EQ(bad["errorMsg"], "invalid auth info");
  EXPECT_EQ(Call(*ipc_, "login/auth_callback", {{"nonce", n}, {"auth", auth}, {"tokenString", token}})["success"], true);
  EXPECT_EQ(Call(*ipc_, "login/auth_callback", {{"nonce", n}, {"auth", auth}, {"tokenString", token}})["errorMsg"],
            "invalid login nonce");
  ASSERT_TRUE(Report(*ipc_, 2));

  auto device = Call(*ipc_, "auth/device_login", {{"token", "other"}, {"userId", "u-1"}, {"expiresIn", "x"}, {"expireTime", "0"}});
  EXPECT_EQ(device["errorCode"], "DEVICE_LOGIN_FAILED");
  EXPECT_EQ(device["errorMsg"], "token expire time not valid");
  EXPECT_FALSE(fs::exists(UserFile()));

  auto missing = Call(*ipc_, "auth/syncUserInfo", {{"syncEventType", "login"}});
  EXPECT_EQ(missing["errorCode"], "INVALID_PARAMS");
  EXPECT_EQ(missing["errorMessage"], "missing required params: userInfo");
  EXPECT_EQ(Call(*ipc_, "auth/syncUserInfo", {{"syncEventType", "connected"}})["success"], true);
}

TEST_F(LoginEngine, DevicePollingAfterGenerateUrl) {
  remote_.Service().SetPingStatus(500);
  auto down = Call(*ipc_, "login/generateUrl");
  EXPECT_EQ(down["errorCode"], "network_error");
  EXPECT_EQ(down["nonce"], "");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(remote_.Service().server().RequestsTo("/algo/api/v3/user/oauth2/deviceToken/poll").empty());

  remote_.Service().SetPingStatus(200);
  // the answer names the nonce the engine polls for; it is learnt from the first poll
  json token = {{"token", "polled"}, {"refreshToken", "rf"}, {"expiresIn", "3600"}, {"userId", "u-1"}, {"username", "Ann"}};
  auto begin = std::chrono::steady_clock::now();
  auto url = Call(*ipc_, "login/generateUrl");
  ASSERT_EQ(url["success"], true);
  token["nonce"] = url["nonce"];
  remote_.Service().SetDeviceTokenPolls({{404, {}}, {404, {}}, {200, {{"result", {{"isSuccessful", true}, {"result", token}}}}}});
  ASSERT_TRUE(Report(*ipc_, 2, 8000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(fs::exists(UserFile()));
}

}  // namespace
}  // namespace kemor::cmd::logine2e
