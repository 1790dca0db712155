#include "auth/login_server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <thread>

#include "auth/auth_fixture.h"
#include "auth/events.h"
#include "config/local_config.h"
#include "util/url_query.h"

namespace kemor::auth::testing {
namespace {

using definition::AuthStatusResult;

// Collects auth/report notices; they may come from other tasks.
class Reports {
 public:
  Reports() {
    SetAuthReportListener([this](const base::Context&, const AuthStatusResult& s) {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
    });
  }
  ~Reports() { SetAuthReportListener(nullptr); }
  std::vector<AuthStatusResult> All() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits (real time) for a notice with that status.
  std::optional<AuthStatusResult> WaitFor(int status, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mu_);
        for (const auto& s : seen_) {
          if (s.Status == status) return s;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::vector<AuthStatusResult> seen_;
};

class Page : public PageWriter {
 public:
  void WriteHtml(const std::string& html) override {
    html_ = html;
    ++writes_;
  }
  const std::string& html() const { return html_; }
  int writes() const { return writes_; }
  bool Has(const std::string& text) const { return html_.find(text) != std::string::npos; }

 private:
  std::string html_;
  int writes_ = 0;
};

std::string Encoded(const std::string& text) { return util::QueryEscape(encrypt::CustomEncryptV1(text)); }

std::string AuthV3(const std::string& uid, const std::string& org, const std::string& name) {
  return Encoded(nlohmann::json{{"uid", uid}, {"aid", uid}, {"orgId", org}, {"name", name}}.dump());
}

nlohmann::json PassStatus(const std::string& id, const std::string& org = "", const std::string& wl = "PASS") {
  return {{"id", id},         {"accountId", "acc-" + id}, {"name", "Ann"},     {"orgId", org},
          {"orgName", org.empty() ? "" : "Org " + org},   {"whitelistStatus", wl}, {"email", "ann@example.test"},
          {"userType", ""},   {"securityOauthToken", "svc-token"}, {"refreshToken", "svc-refresh"},
          {"expireTime", 1}};
}

class LoginServerTest : public AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    nlohmann::json env = {{"remote_config",
                           {{"login_url", fake->LoginUrl()},
                            {"auth_login_url", "https://signin.example.test"},
                            {"auth_logout_url", "https://signout.example.test"},
                            {"big_model_endpoint", fake->Endpoint()},
                            {"message_encode", "1"}}},
                          {"remoting_config", {{"app_code", kAppCode}, {"app_salt", kAppSalt}}}};
    std::ofstream(dir / "env.json") << env.dump(2);
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom((dir / "env.json").string());
    config::ConfigureRemoteConfig();
    server = std::make_shared<HttpServer>(45123);
    SetAuthServer(server);
    SetBrowserOpener([this](const std::string& url) {
      std::lock_guard lock(opened_mu);
      opened.push_back(url);
      return base::Ok();
    });
  }
  void TearDown() override {
    SetBrowserOpener(nullptr);
    SetAuthServer(nullptr);
    AuthFixture::TearDown();
  }
  std::map<std::string, std::string> QueryOf(const std::string& url) { return util::ParseParameters(url); }

  std::shared_ptr<HttpServer> server;
  std::mutex opened_mu;
  std::vector<std::string> opened;
};

TEST_F(LoginServerTest, LoginRequestCarriesExactlyItsKeysAndAPkcePair) {
  auto r = server->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(r);
  auto q = QueryOf(r->LoginUrl);
  std::vector<std::string> keys;
  for (const auto& [k, v] : q) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"challenge", "challenge_method", "machine_id", "nonce", "port", "state"}));
  EXPECT_EQ(r->LoginUrl.rfind(fake->LoginUrl() + "?", 0), 0u);
  EXPECT_EQ(q["nonce"], r->Nonce);
  EXPECT_EQ(r->Nonce.size(), 32u);
  EXPECT_EQ(q["state"], "2-" + r->Nonce);
  EXPECT_EQ(q["port"], "45123");
  EXPECT_EQ(q["challenge_method"], "S256");
  EXPECT_EQ(q["machine_id"], util::GetMachineId(true));
  EXPECT_EQ(r->Verifier.size(), 43u);
  EXPECT_EQ(r->Challenge.size(), 43u);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(r->Verifier.data(), r->Verifier.size(), d, &n, EVP_sha256(), nullptr);
  std::string b64 = encrypt::Base64Encode(std::string(reinterpret_cast<char*>(d), n));
  std::replace(b64.begin(), b64.end(), '+', '-');
  std::replace(b64.begin(), b64.end(), '/', '_');
  b64.erase(b64.find_last_not_of('=') + 1);
  EXPECT_EQ(q["challenge"], b64);
  EXPECT_EQ(q["challenge"], r->Challenge);

  auto other = server->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(other);
  EXPECT_NE(other->Nonce, r->Nonce);
}

TEST_F(LoginServerTest, HostedNotebookAddsItsRedirect) {
  setenv("PEMZO_ENVIRONMENT", "qelt", 1);
  setenv("PEMZO_NOTEBOOK_PROXY_URL", "https://nb.example.test/{port}/proxy/{port}", 1);
  auto r = server->PrepareLoginRequest(base::Background());
  unsetenv("PEMZO_ENVIRONMENT");
  unsetenv("PEMZO_NOTEBOOK_PROXY_URL");
  ASSERT_TRUE(r);
  EXPECT_EQ(QueryOf(r->LoginUrl)["redirectProxy"], "https://nb.example.test/45123/proxy/45123/auth/callback");
}

TEST_F(LoginServerTest, NoncesExpireAfterTenMinutesAndTheTableIsCapped) {
  auto r = server->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(r);
  clock->Advance(std::chrono::minutes(10));
  EXPECT_TRUE(server->LookupNonce(r->Nonce));
  clock->Advance(std::chrono::seconds(1));
  EXPECT_FALSE(server->LookupNonce(r->Nonce));
  EXPECT_EQ(server->HandleAuthCallback(r->Nonce, AuthV3("u-1", "", "Ann"), Encoded("t\nr\n1")).error().String(),
            "invalid login nonce");

  std::string first;
  for (size_t i = 0; i < HttpServer::kMaxPendingLogins + 5; ++i) {
    auto p = server->PrepareLoginRequest(base::Background());
    if (i == 0) first = p->Nonce;
    clock->Advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(server->PendingLogins(), HttpServer::kMaxPendingLogins);
  EXPECT_FALSE(server->LookupNonce(first));  // the oldest went first
}

TEST_F(LoginServerTest, ForwardedCallbackErrorsKeepOrConsumeTheNonce) {
  fake->SetUserStatus(PassStatus("u-1"));
  Reports reports;
  auto r = server->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(r);
  struct Case {
    const char* name;
    std::string auth, token, want;
  };
  const std::vector<Case> bad = {
      {"auth not encoded", "%%%", Encoded("t\nr\n1"), "invalid auth info"},
      {"auth not JSON", Encoded("not json"), Encoded("t\nr\n1"), "invalid auth info"},
      {"token lines", AuthV3("u-1", "", "Ann"), Encoded("t\nr"), "invalid token"},
      {"token expiry", AuthV3("u-1", "", "Ann"), Encoded("t\nr\nsoon"), "invalid token"},
  };
  for (const auto& c : bad) {
    auto st = server->HandleAuthCallback(r->Nonce, c.auth, c.token);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().String(), c.want) << c.name;
    EXPECT_TRUE(server->LookupNonce(r->Nonce)) << c.name;
  }
  // unescaped token text is accepted too
  ASSERT_TRUE(server->HandleAuthCallback(r->Nonce, AuthV3("u-1", "", "Ann"), encrypt::CustomEncryptV1("tok\nref\n99")));
  EXPECT_EQ(server->HandleAuthCallback(r->Nonce, AuthV3("u-1", "", "Ann"), Encoded("t\nr\n1")).error().String(),
            "invalid login nonce");
  auto report = reports.WaitFor(2);
  ASSERT_TRUE(report);
  auto u = GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Uid, "u-1");
  EXPECT_EQ(u->SecurityOauthToken, "tok");
  EXPECT_EQ(u->TokenExpireTime, 99);
  EXPECT_EQ(u->UserType, "personal_standard");
  EXPECT_EQ(server->HandleAuthCallback("never-issued", AuthV3("u-1", "", "Ann"), Encoded("t\nr\n1")).error().String(),
            "invalid login nonce");
}

TEST_F(LoginServerTest, ServiceRefusalStoresNothing) {
  struct Case {
    const char* name;
    nlohmann::json status;
    int want_status;
  };
  const std::vector<Case> cases = {
      {"not allowed", PassStatus("u-1", "", "NotAllow"), 1},
      {"app disabled", PassStatus("u-1", "", "AppDisable"), 7},
      {"ip refused", PassStatus("u-1", "", "NoIpPermission"), 6},
  };
  for (const auto& c : cases) {
    Reports reports;
    fake->SetUserStatus(c.status);
    auto r = server->PrepareLoginRequest(base::Background());
    ASSERT_TRUE(server->HandleAuthCallback(r->Nonce, AuthV3("u-1", "", "Ann"), Encoded("t\nr\n1"))) << c.name;
    EXPECT_FALSE(GetCachedUserInfo()) << c.name;
    EXPECT_TRUE(reports.WaitFor(c.want_status, std::chrono::milliseconds(500))) << c.name;
    EXPECT_FALSE(reports.WaitFor(2, std::chrono::milliseconds(50))) << c.name;
  }
  // the organisation road checks before saving as well
  fake->SetUserStatus(PassStatus("u-1", "org-9", "NotAllow"), 200, "org-9");
  auto r = server->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(server->HandleAuthCallback(r->Nonce, AuthV3("u-1", "org-9", "Ann"), Encoded("t\nr\n1")));
  EXPECT_FALSE(GetCachedUserInfo());
}

TEST_F(LoginServerTest, BrowserCallbackPagesAndNotices) {
  fake->SetUserStatus(PassStatus("u-1"));
  fake->SetGrants(nlohmann::json::array({{{"userId", "u-1"}, {"userName", "Ann"}, {"grantType", "personal"}}}));
  Reports reports;
  auto r = server->PrepareLoginRequest(base::Background());
  std::string query = "state=" + r->Nonce + "&auth=" + Encoded("a-1\nu-1\nAnn") + "&token=" + Encoded("tk\nrf\n5");

  Page none;
  server->LoginCallback("", none);
  EXPECT_TRUE(none.Has("window.error_code = 2;"));
  Page unknown;
  server->LoginCallback("state=nope&auth=x", unknown);
  EXPECT_TRUE(unknown.Has("window.error_code = 2;"));
  EXPECT_TRUE(reports.All().empty());

  Page ok;
  server->LoginCallback(query, ok);
  EXPECT_TRUE(ok.Has("window.error_code = 0;")) << ok.html();
  EXPECT_TRUE(ok.Has("window.login_step = 'final';"));
  EXPECT_FALSE(ok.Has("tk")) << "tokens never reach the page";
  ASSERT_TRUE(reports.WaitFor(2));
  ASSERT_TRUE(GetCachedUserInfo());
  EXPECT_EQ(GetCachedUserInfo()->SecurityOauthToken, "tk");

  Page replay;
  server->LoginCallback(query, replay);
  EXPECT_TRUE(replay.Has("window.error_code = 2;"));
}

TEST_F(LoginServerTest, NullOrEmptyUserIsRefusedWithANotice) {
  Reports reports;
  auto r = server->PrepareLoginRequest(base::Background());
  Page empty_uid;
  server->LoginCallback("state=" + r->Nonce + "&auth=" + Encoded("a\n\nAnn") + "&token=" + Encoded("t\nr\n1"), empty_uid);
  EXPECT_TRUE(empty_uid.Has("window.error_code = 2;"));
  Page null_uid;
  server->LoginCallback("state=" + r->Nonce + "&auth=" + Encoded("a\nnull\nAnn") + "&token=" + Encoded("t\nr\n1"),
                        null_uid);
  EXPECT_TRUE(null_uid.Has("window.error_code = 3;"));
  EXPECT_EQ(reports.All().size(), 2u);
  EXPECT_FALSE(GetCachedUserInfo());
}

TEST_F(LoginServerTest, BareQueryIdentityIsRefused) {
  nlohmann::json env = {{"remote_config", {{"login_url", fake->LoginUrl()}, {"login_encode", "1"},
                                           {"big_model_endpoint", fake->Endpoint()}}},
                        {"remoting_config", {{"app_code", kAppCode}, {"app_salt", kAppSalt}}}};
  std::ofstream(dir / "env.json") << env.dump(2);
  config::ResetEnvConfigState();
  config::loadEnvConfigFrom((dir / "env.json").string());
  config::ConfigureRemoteConfig();
  fake->SetUserStatus(PassStatus("u-1"));
  fake->SetGrants(nlohmann::json::array({{{"userId", "u-1"}, {"userName", "Ann"}, {"grantType", "personal"}}}));
  auto r = server->PrepareLoginRequest(base::Background());
  EXPECT_EQ(QueryOf(r->LoginUrl)["state"], "1-" + r->Nonce);
  Page page;
  server->LoginCallback("state=" + r->Nonce + "&aid=a-1&uid=u-1&name=Ann", page);
  EXPECT_TRUE(page.Has("window.error_code = 2;"));
  EXPECT_FALSE(GetCachedUserInfo());
}

TEST_F(LoginServerTest, TwoIdentitiesAskForAChoiceThenLogInAsTheChosenOne) {
  fake->SetUserStatus(PassStatus("u-1"));
  fake->SetUserStatus(PassStatus("u-1", "org-2"), 200, "org-2");
  fake->SetGrants(nlohmann::json::array({{{"userId", "u-1"}, {"userName", "Ann"}, {"grantType", "personal"}},
                                         {{"userId", "u-1"}, {"orgId", "org-2"}, {"orgName", "Org org-2"},
                                          {"grantType", "organization"}}}));
  Reports reports;
  auto r = server->PrepareLoginRequest(base::Background());
  std::string query = "state=" + r->Nonce + "&auth=" + Encoded("a-1\nu-1\nAnn") + "&token=" + Encoded("tk\nrf\n5");
  Page choose;
  server->LoginCallback(query, choose);
  EXPECT_TRUE(choose.Has("window.login_step = 'select-org';")) << choose.html();
  EXPECT_TRUE(choose.Has("org-2"));
  EXPECT_FALSE(GetCachedUserInfo());
  EXPECT_TRUE(server->LookupNonce(r->Nonce));

  Page done;
  server->LoginCallbackWithOrganization(query + "&organizationId=org-2", done);
  EXPECT_TRUE(done.Has("window.error_code = 0;"));
  auto u = GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->OrgId, "org-2");
  EXPECT_EQ(u->UserType, "enterprise_standard");
  EXPECT_FALSE(server->LookupNonce(r->Nonce));
  ASSERT_TRUE(reports.WaitFor(2));
}

TEST_F(LoginServerTest, ResultPageValuesCannotEndTheScript) {
  LoginInfoContext info;
  info.LoginStep = "final";
  info.UserInfo.Uid = "u-1";
  info.UserInfo.Name = "O'Brien</script><script>alert(1)</script>";
  info.UserInfo.SecurityOauthToken = "SECRET-TOKEN";
  std::string page = server->loginResultPageWithStep(-1, 0, nullptr, info);
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find("O\\'Brien<\\/script>"), std::string::npos);
  EXPECT_EQ(page.find("SECRET-TOKEN"), std::string::npos);
  EXPECT_NE(page.find("window.workspace_path = \"\";"), std::string::npos);
}

TEST_F(LoginServerTest, StaticResourcesByType) {
  struct Case {
    std::string uri, type;
    bool body;
  };
  const std::vector<Case> cases = {
      {"/static/0.1.12/index.js", "text/javascript; charset=utf-8", true},
      {"/static/0.1.12/index.css", "text/css; charset=utf-8", true},
      {"/static/0.1.12/images/logo.svg", "image/svg+xml; charset=utf-8", true},
      {"/static/0.1.12/images/pixel.png", "image/png", true},
      {"/static/plimsa-ui/1.5.27/font.woff2", "font/woff2", false},
      {"/static/assertVersion", "application/json; charset=utf-8", true},
      {"/static/0.1.12/index.js?v=1", "application/json; charset=utf-8", false},
      {"/static/../user", "application/json; charset=utf-8", false},
      {"/elsewhere/index.js", "application/json; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    auto r = RequestStaticResources(c.uri);
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    EXPECT_EQ(!r.body.empty(), c.body) << c.uri;
  }
  EXPECT_EQ(RequestStaticResources("/static/assertVersion").body, "0.1.12");
}

TEST_F(LoginServerTest, StatusByWhitelistAndBackgroundLogout) {
  struct Case {
    const char* wl;
    int status, whitelist;
    bool logged_out;
  };
  const std::vector<Case> cases = {
      {"PASS", 2, 3, false}, {"WAIT", 2, 2, false},          {"other", 2, 1, false},
      {"NotAllow", 1, 7, true}, {"LoginExpire", 1, 1, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + 7'200'000)));
    Reports reports;
    fake->SetUserStatus(PassStatus("u-1", "", c.wl));
    auto s = server->GetAuthStatusWithCache(base::Background());
    EXPECT_EQ(s.Status, c.status) << c.wl;
    EXPECT_EQ(s.Whitelist, c.whitelist) << c.wl;
    if (c.logged_out) {
      auto notice = reports.WaitFor(1);
      ASSERT_TRUE(notice) << c.wl;
      EXPECT_EQ(notice->Whitelist, c.whitelist) << c.wl;
      EXPECT_FALSE(GetCachedUserInfo()) << c.wl;
    } else {
      EXPECT_EQ(s.Token, "ACCESS-SECRET-1") << c.wl;
      EXPECT_TRUE(GetCachedUserInfo()) << c.wl;
    }
  }
  Logout();
  auto none = server->GetAuthStatusWithCache(base::Background());
  EXPECT_EQ(none.Status, 1);
  EXPECT_EQ(none.Whitelist, 1);
}

TEST_F(LoginServerTest, LogoutAndSwitching) {
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + 7'200'000)));
  EXPECT_EQ(server->SwitchAccount(base::Background(), "someone-else", "").errorCode, "user not valid");
  Reports reports;
  AuthStatusResult out;
  out.Status = 1;
  out.Whitelist = 4;
  EXPECT_TRUE(server->LogoutWithStatus(base::Background(), out));
  EXPECT_FALSE(std::filesystem::exists(UserInfoFilePath()));
  EXPECT_FALSE(GetCachedUserInfo());
  EXPECT_EQ(config::LocalDataPolicy().GetSignStatus(), "DISAGREE");
  auto notice = reports.WaitFor(1);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->Whitelist, 4);
  EXPECT_EQ(fake->server().RequestsTo("/algo/api/v3/user/logout").size(), 1u);
  EXPECT_EQ(server->SwitchAccount(base::Background(), "u-1", "").errorCode, "user not login");
}

TEST_F(LoginServerTest, TokenLoginsNeedAStoredAllowedUser) {
  Reports reports;
  EXPECT_FALSE(server->LoginWithPersonalToken(base::Background(), "", ""));
  EXPECT_TRUE(fake->server().RequestsTo("/algo/api/v3/user/status").empty());
  fake->SetUserStatus(PassStatus("u-7"));
  EXPECT_TRUE(server->LoginWithPersonalToken(base::Background(), "pt-1", ""));
  auto u = GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Uid, "u-7");
  EXPECT_EQ(u->SecurityOauthToken, "svc-token");
  EXPECT_EQ(fake->PayloadOf(fake->server().RequestsTo("/algo/api/v3/user/status").back())["personalToken"], "pt-1");
  EXPECT_TRUE(reports.WaitFor(2));
  fake->SetUserStatus(PassStatus("u-7", "", "NotAllow"));
  Logout();
  EXPECT_FALSE(server->LoginWithAkSk(base::Background(), "ak", "sk", "", "", nullptr));
  EXPECT_FALSE(GetCachedUserInfo());
}

TEST(DeviceTokenConversionTest, ExpiresInCountsSecondsAndRoundTrips) {
  auto clock = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::milliseconds(1'000'000)));
  base::SetClock(clock);
  PollDeviceTokenResult t;
  t.nonce = "n-1";
  t.token = "tok";
  t.refreshToken = "ref";
  t.userId = "u-9";
  t.username = "Bo";
  t.expiresIn = "3600";
  auto cb = ToLoginAuthCallbackParam(t);
  EXPECT_EQ(cb.Nonce, "n-1");
  auto tokens = parseAuthToken(cb.TokenString);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->expire_time, 1'000'000 + 3'600'000);
  auto info = parseAuthInfoV3(cb.Auth);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->uid, "u-9");
  EXPECT_EQ(info->aid, "u-9");
  EXPECT_EQ(info->orgId, "");
  EXPECT_EQ(info->name, "Bo");
  t.expiresIn = "";
  t.expiresAt = "777";
  EXPECT_EQ(parseAuthToken(ToLoginAuthCallbackParam(t).TokenString)->expire_time, 777);
  t.expiresIn = "soon";
  EXPECT_EQ(parseAuthToken(ToLoginAuthCallbackParam(t).TokenString)->expire_time, 0);
  base::SetClock(nullptr);
}

TEST_F(LoginServerTest, SwitchUrlEscapesTheReturnAddressTwice) {
  EXPECT_EQ(buildSwitchLoginUrl("http://x/?a=1&b=2"),
            "https://signout.example.test?oauth_callback=https%3A%2F%2Fsignin.example.test%3Foauth_callback%3D"
            "http%253A%252F%252Fx%252F%253Fa%253D1%2526b%253D2");
}

}  // namespace
}  // namespace kemor::auth::testing

namespace kemor::auth::testing {
namespace {

TEST_F(LoginServerTest, PollerCompletesTheLoginAfterTwoNotYetAnswers) {
  base::SetClock(nullptr);  // the worker paces its attempts by the process clock
  fake->SetUserStatus(PassStatus("u-5"));
  Reports reports;
  auto r = server->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(r);
  nlohmann::json done = {{"result",
                          {{"isSuccessful", true},
                           {"traceId", "t-1"},
                           {"result",
                            {{"token", "polled-token"}, {"refreshToken", "polled-refresh"}, {"expiresIn", "3600"},
                             {"userId", "u-5"}, {"username", "Cy"}, {"nonce", r->Nonce}}}}}};
  fake->SetDeviceTokenPolls({{404, {}}, {404, {}}, {200, done}});
  DeviceTokenPollingManager poller;
  auto begin = std::chrono::steady_clock::now();
  poller.StartPolling(*r);
  auto notice = reports.WaitFor(2, std::chrono::seconds(6));
  ASSERT_TRUE(notice);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  auto u = GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Uid, "u-5");
  EXPECT_EQ(u->SecurityOauthToken, "polled-token");
  auto polls = fake->server().RequestsTo("/algo/api/v3/user/oauth2/deviceToken/poll");
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(polls[0].query_string,
            "codeChallengeMethod=S256&codeVerifier=" + r->Verifier + "&nonce=" + r->Nonce);
  for (int i = 0; i < 100 && !poller.CurrentNonce().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(poller.CurrentNonce(), "");
  EXPECT_FALSE(poller.StopPolling());
}

TEST_F(LoginServerTest, PollerStopsOnRequestAndAStartReplacesTheTask) {
  DeviceTokenPollingManager poller;
  LoginRequestResult a, b;
  a.Nonce = "nonce-a";
  b.Nonce = "nonce-b";
  poller.StartPolling(a);
  poller.StartPolling(b);
  for (int i = 0; i < 100 && poller.CurrentNonce() != "nonce-b"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(poller.CurrentNonce(), "nonce-b");
  EXPECT_TRUE(poller.StopPolling());
  EXPECT_FALSE(poller.StopPolling());
  // a task older than 300 s ends on the next tick
  poller.StartPolling(a);
  for (int i = 0; i < 100 && poller.CurrentNonce() != "nonce-a"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  clock->Advance(std::chrono::seconds(301));
  for (int i = 0; i < 300 && !poller.CurrentNonce().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(poller.CurrentNonce(), "");
  EXPECT_FALSE(poller.StopPolling());
}

}  // namespace
}  // namespace kemor::auth::testing

namespace kemor::auth::testing {
namespace {

TEST_F(LoginServerTest, ALoginThePollerCompletesStopsItWithoutWaiting) {
  base::SetClock(nullptr);
  fake->SetUserStatus(PassStatus("u-6"));
  Reports reports;
  auto r = server->PrepareLoginRequest(base::Background());
  nlohmann::json done = {{"result",
                          {{"isSuccessful", true},
                           {"result", {{"token", "t6"}, {"refreshToken", "r6"}, {"expiresIn", "60"}, {"userId", "u-6"},
                                       {"username", "Di"}, {"nonce", r->Nonce}}}}}};
  fake->SetDeviceTokenPolls({{200, done}});
  DeviceTokenPollingManager poller;
  SetStopPollingCallback([&poller] { return poller.StopPolling(); });
  auto begin = std::chrono::steady_clock::now();
  poller.StartPolling(*r);
  ASSERT_TRUE(reports.WaitFor(2, std::chrono::seconds(5)));
  // one tick and the completion: the stop asked from the worker's own thread does not wait 2 s
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1900));
  SetStopPollingCallback(nullptr);
  EXPECT_EQ(poller.CurrentNonce(), "");
}

}  // namespace
}  // namespace kemor::auth::testing
