// The short-lived commands of the real kemor program against a loopback fake of the remote service.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/process.h"
#include "support/test_util.h"
#include "global/global.h"
#include "remoting/message_encoding.h"
#include "support/fake_remote_service.h"
#include "support/loopback_engine_env.h"

namespace kemor::cmd {
namespace {

using namespace std::chrono_literals;
using kemor::testing::FakeRemoteService;
using kemor::testing::HttpReply;
using kemor::testing::RecordedRequest;
using kemor::testing::TestHttpServer;
namespace fs = std::filesystem;

constexpr const char* kAppCode = "tcod";
constexpr const char* kAppSalt = "TESTSALT0123456789abcdefghijklmn";

// Sends the request to the origin server named in its absolute-form target, as a plain-http
// forward proxy does, and hands back the origin's status and body.
HttpReply Forward(const RecordedRequest& r) {
  const std::string prefix = "http://127.0.0.1:";
  if (r.target.rfind(prefix, 0) != 0) return HttpReply::Text("not an absolute-form target", 400);
  std::string rest = r.target.substr(prefix.size());
  size_t slash = rest.find('/');
  int port = std::stoi(rest.substr(0, slash));
  std::string origin_target = slash == std::string::npos ? "/" : rest.substr(slash);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return HttpReply::Text("origin unreachable", 502);
  }
  std::string out = r.method + " " + origin_target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : r.headers) {
    std::string lk = k;
    for (char& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lk == "connection" || lk.rfind("proxy-", 0) == 0 || lk == "content-length") continue;
    out += k + ": " + v + "\r\n";
  }
  out += "Content-Length: " + std::to_string(r.raw_body.size()) + "\r\nConnection: close\r\n\r\n" + r.raw_body;
  for (size_t sent = 0; sent < out.size();) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t sp = in.find(' ');
  size_t body = in.find("\r\n\r\n");
  if (sp == std::string::npos || body == std::string::npos) return HttpReply::Text("bad origin answer", 502);
  return HttpReply::Text(in.substr(body + 4), std::stoi(in.substr(sp + 1, 3)), "application/json");
}

class UtilityCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "bin");
    fs::create_directories(work_ / "home");
    fake_ = std::make_unique<FakeRemoteService>(testing::EngineServiceOptions(kAppCode, kAppSalt));
    ASSERT_TRUE(fake_->Start());
    WriteEnv(kAppSalt);
  }
  void TearDown() override {
    fake_->Stop();
  }

  // env.json beside the program: the fake as the model service, and the signing values.
  void WriteEnv(const std::string& salt) {
    nlohmann::json env = {{"remote_config",
                           {{"login_url", "https://login.example.test/device/selectAccounts"},
                            {"big_model_endpoint", fake_->Endpoint()},
                            {"message_encode", "1"},
                            {"region_endpoint_host", fake_->server().BaseUrl()}}},
                          {"remoting_config", {{"app_code", kAppCode}, {"app_salt", salt}}}};
    std::ofstream(work_ / "bin" / "env.json") << env.dump(2);
  }

  // Runs the program with a clean environment rooted in the work folder, plus `extra`.
  base::ProcessResult Run(std::vector<std::string> args, std::vector<std::string> extra = {}) {
    base::ProcessOptions opts;
    opts.argv = {testing::KemorBinary()};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"KEMOR_HOME=" + work_.string(), "KEMOR_PROCESS_HOME=" + work_.string(),
                                    "HOME=" + (work_ / "home").string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    opts.env = env;
    opts.timeout = 30s;
    auto r = base::RunProcess(base::Background(), opts);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().String());
    return r ? *r : base::ProcessResult{};
  }

  static std::string Banner() {
    return fmt::format("version: {}\nclient build options: proruct type: kemor, build form type: {}, build commitId: {}\n",
                       global::ZarnVersion, global::BuildFormType, global::BuildCommitId);
  }

  testing::TempDir tmp_{"kutil"};
  fs::path work_ = tmp_.Path();
  std::unique_ptr<FakeRemoteService> fake_;
};

TEST_F(UtilityCommand, VersionPingsTheServiceWithASignedRequest) {
  auto r = Run({"version", "--more"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Banner() + "Access server success\n") << r.err;

  auto pings = fake_->server().RequestsTo("/algo/api/v1/ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].method, "GET");
  EXPECT_EQ(pings[0].Header("Appcode"), kAppCode);  // signed with the values of env.json
  EXPECT_FALSE(pings[0].Header("Signature").empty());
  EXPECT_FALSE(pings[0].Header("Date").empty());
  EXPECT_EQ(fake_->RejectedCount(), 0);
  // the configuration was loaded from the work folder
  EXPECT_TRUE(fs::exists(work_ / "cache" / "cache.json"));
}

TEST_F(UtilityCommand, VersionReportsAFailedPing) {
  struct Case {
    const char* name;
    int ping_status;
    std::string salt;
    std::string want;
  };
  const Case cases[] = {
      {"service unavailable", 503, kAppSalt, "Access server failed: ping server failed with code \"503 Service Unavailable\"\n"},
      {"signature refused", 200, "WRONGSALT0123456789abcdefghijklm", "Access server failed: ping server failed with code \"401 Unauthorized\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->SetPingStatus(c.ping_status);
    WriteEnv(c.salt);
    auto r = Run({"version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;  // the command still ends normally
    EXPECT_EQ(r.out, Banner() + c.want) << r.err;
  }
}

TEST_F(UtilityCommand, VersionWithoutAServicePrintsTheCause) {
  TestHttpServer gone;
  ASSERT_TRUE(gone.Start());
  std::string url = gone.BaseUrl();
  gone.Stop();  // nothing listens on this port any more
  nlohmann::json env = {{"remote_config", {{"login_url", "https://login.example.test/x"}, {"big_model_endpoint", url + "/algo"}}}};
  std::ofstream(work_ / "bin" / "env.json") << env.dump();
  auto r = Run({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want = Banner() + "Access server failed: Get \"" + url + "/algo/api/v1/ping\": ";
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(UtilityCommand, VersionPingGoesThroughTheSystemProxy) {
  TestHttpServer proxy;
  proxy.SetDefault(Forward);
  ASSERT_TRUE(proxy.Start());
  for (const char* var : {"HTTPS_PROXY", "http_proxy", "all_proxy"}) {
    SCOPED_TRACE(var);
    proxy.ClearRequests();
    fake_->server().ClearRequests();
    auto r = Run({"version"}, {std::string(var) + "=" + proxy.BaseUrl()});
    EXPECT_EQ(r.out, Banner() + "Access server success\n") << r.err;
    // the ping (the device-token region lookup may go through the same system proxy beside it)
    std::vector<RecordedRequest> seen;
    for (const auto& req : proxy.Requests()) {
      if (req.target.find("/api/v1/ping") != std::string::npos) seen.push_back(req);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, fake_->server().Url("/algo/api/v1/ping"));  // absolute form: sent to a proxy
    EXPECT_EQ(seen[0].Header("Appcode"), kAppCode);
    EXPECT_EQ(fake_->server().RequestsTo("/algo/api/v1/ping").size(), 1u);
  }
  // without a proxy in the environment the program goes straight to the service (a region look-up of the
  // last proxied run may still be recorded by the proxy after that run ended, so only pings count)
  proxy.ClearRequests();
  fake_->server().ClearRequests();
  auto r = Run({"version"});
  EXPECT_EQ(r.out, Banner() + "Access server success\n") << r.err;
  for (const auto& req : proxy.Requests()) EXPECT_EQ(req.target.find("/api/v1/ping"), std::string::npos) << req.target;
  EXPECT_EQ(fake_->server().RequestsTo("/algo/api/v1/ping").size(), 1u);
}

TEST_F(UtilityCommand, UninstallPostsItsEventAndPrintsNothing) {
  std::mutex mu;
  std::vector<std::string> events;
  fake_->server().Route("POST", "/algo/api/v1/tracking", [&](const RecordedRequest& req) {
    if (req.Header("Appcode") != kAppCode) return HttpReply::Json({{"code", "401"}}, 401);
    auto body = nlohmann::json::parse(fake_->DecodedBody(req), nullptr, false);
    if (body.is_object()) body = nlohmann::json::array({body});
    std::lock_guard lock(mu);
    if (body.is_array()) {
      for (const auto& e : body) events.push_back(e.value("event_type", ""));
    }
    return HttpReply::Json({{"success", true}});
  });
  auto r = Run({"uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::lock_guard lock(mu);
  EXPECT_EQ(events, std::vector<std::string>{"zarn_uninstall"});
}

TEST_F(UtilityCommand, UninstallWithoutAServiceStillEndsQuietly) {
  fake_->Stop();
  auto r = Run({"uninstall"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kemor::cmd
