#include "console/auth/auth.h"

#include <future>

#include "auth/auth_fixture.h"
#include "auth/login_server.h"
#include "util/url_query.h"

namespace kemor::console::auth {
namespace {

namespace fs = std::filesystem;
namespace ka = kemor::auth;
using kemor::testing::HttpReply;
using kemor::testing::RecordedRequest;
using kemor::testing::ReadFile;
constexpr const char* kJobTokenPath = "/algo/api/v3/user/jobToken";
constexpr const char* kStatusPath = "/algo/api/v3/user/status";
constexpr const char* kRefreshPath = "/algo/api/v3/user/refresh_token";

class ConsoleAuthTest : public ka::testing::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    work = dir / "kemorcli";
    fs::create_directories(work / "cache");
    setenv("KEMOR_HOME", work.c_str(), 1);
    global::WorkDir = work.string();
    setenv("KEMOR_API_BASE_URL", fake->Endpoint().c_str(), 1);
    unsetenv("KEMOR_ACCESS_TOKEN");
    ka::SetAuthServer(std::make_shared<ka::HttpServer>(0));
    print = [this](const std::string& level, const std::string& category, const std::string& text, const nlohmann::json&) {
      std::lock_guard lock(mu);
      EXPECT_EQ(category, "auth");
      lines.push_back(level + ": " + text);
    };
  }
  void TearDown() override {
    ka::SetAuthServer(nullptr);
    unsetenv("KEMOR_API_BASE_URL");
    unsetenv("KEMOR_ACCESS_TOKEN");
    global::WorkDir.clear();
    AuthFixture::TearDown();
  }

  // Runs f while moving the fake clock whenever something waits on it.
  base::Status RunWithClock(std::function<base::Status()> f) {
    auto fut = std::async(std::launch::async, std::move(f));
    while (fut.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
      if (clock->PendingTimers() > 0) clock->Advance(std::chrono::seconds(1));
    }
    return fut.get();
  }
  bool Printed(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  fs::path UserFile() { return work / "cache" / "user"; }
  void SaveRecord(int64_t expire_ms) { ASSERT_TRUE(ka::SaveUserInfo(SampleUser(expire_ms))); }

  fs::path work;
  Printer print;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(ConsoleAuthTest, AccessTokenLoginSavesAnEncryptedUserAndTheNextRunUsesIt) {
  setenv("KEMOR_ACCESS_TOKEN", "tok", 1);
  fake->server().Route("POST", kJobTokenPath, [](const RecordedRequest&) {
    return HttpReply::Json({{"id", "u-9"}, {"name", "job"}, {"email", "j@example.test"}, {"token", "JOB-AT"},
                            {"refreshToken", "JOB-RT"}, {"expireTime", kNowMs + 86'400'000},
                            {"isPrivacyPolicyModifiable", true}});
  });
  fake->server().Route("POST", kStatusPath, HttpReply::Json({{"id", "u-9"}, {"name", "job"}, {"whitelistStatus", "PASS"}}));

  ASSERT_TRUE(RunWithClock([&] { return Auth(base::Background(), print); }));
  EXPECT_TRUE(Printed("info: Using access token authentication"));
  EXPECT_TRUE(Printed("success: Job token authentication successful! Welcome job"));
  EXPECT_TRUE(fake->server().RequestsTo(kStatusPath).empty());  // nobody was cached

  auto reqs = fake->server().RequestsTo(kJobTokenPath);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.target, "/algo/api/v3/user/jobToken?Encode=1");
  for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"Content-Type", "application/json"},
           {"Accept", "application/json"},
           {"Accept-Encoding", "identity"},
           {"Login-Version", "v2"},
           {"User-Agent", "ConsoleTavish/1.0"},
           {"Zarn-MachineOS", "aarch64_darwin"},
           {"Zarn-ClientType", "5"},
           {"Appcode", ka::testing::kAppCode}}) {
    EXPECT_EQ(r.Header(name), value) << name;
  }
  EXPECT_EQ(r.Header("Zarn-Version"), global::ZarnVersion);
  EXPECT_FALSE(r.Header("Zarn-MachineId").empty());
  EXPECT_TRUE(r.HasHeader("Zarn-ClientIp"));
  EXPECT_TRUE(r.HasHeader("Zarn-MachineToken"));
  EXPECT_TRUE(r.HasHeader("Zarn-MachineType"));
  EXPECT_EQ(r.Header("Signature"), encrypt::Md5Encode({ka::testing::kAppCode, ka::testing::kAppSalt, r.Header("Date")}));
  EXPECT_EQ(r.Header("Date").substr(r.Header("Date").size() - 4), " GMT");
  EXPECT_EQ(fake->DecodedBody(r), R"({"encodeVersion":"1","payload":"{\"personalToken\":\"tok\"}"})");
  EXPECT_EQ(r.body.find("tok"), std::string::npos);  // the body goes out encoded

  // The user file is the engine's encrypted form: no token in clear.
  std::string bytes = ReadFile(UserFile());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("JOB-AT"), std::string::npos);
  EXPECT_EQ(bytes.find("JOB-RT"), std::string::npos);
  ka::SetCachedUserInfo(nullptr);
  auto u = ka::GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Uid, "u-9");
  EXPECT_EQ(u->Aid, "u-9");  // no account id: the user id stands in
  EXPECT_EQ(u->SecurityOauthToken, "JOB-AT");
  EXPECT_EQ(u->RefreshToken, "JOB-RT");
  EXPECT_TRUE(u->DataPolicyAgreed);
  EXPECT_TRUE(u->IsDataPolicyModifiable);

  // Second run (memory empty, as after a restart): the cached login, no access-token request.
  ka::SetCachedUserInfo(nullptr);
  fake->server().ClearRequests();
  {
    std::lock_guard lock(mu);
    lines.clear();
  }
  ASSERT_TRUE(RunWithClock([&] { return Auth(base::Background(), print); }));
  EXPECT_TRUE(Printed("success: Already logged in. Welcome job"));
  EXPECT_TRUE(fake->server().RequestsTo(kJobTokenPath).empty());
  EXPECT_EQ(fake->server().RequestsTo(kStatusPath).size(), 1u);
}

TEST_F(ConsoleAuthTest, AccessTokenAnswersThatFail) {
  setenv("KEMOR_ACCESS_TOKEN", "tok", 1);
  struct Case {
    std::string name;
    HttpReply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no user id", HttpReply::Json({{"name", "job"}, {"securityOauthToken", "LEAK-AT"}}),
       "job token authentication failed: authentication failed: empty user ID in response"},
      {"refused", HttpReply::Text(R"({"code":"A0202","securityOauthToken":"LEAK-AT"})", 403),
       R"(job token authentication failed: authentication failed with status 403: {"code":"A0202","securityOauthToken":"***"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->server().Route("POST", kJobTokenPath, c.reply);
    auto st = RunWithClock([&] { return Auth(base::Background(), print); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().String(), c.error);
    EXPECT_FALSE(fs::exists(UserFile()));
    EXPECT_FALSE(ka::GetCachedUserInfo());
  }
  EXPECT_EQ(ka::testing::LogCapture::Get().All().find("LEAK-AT"), std::string::npos);
}

TEST_F(ConsoleAuthTest, WaitsForTheLoginServerThenGivesUp) {
  ka::SetAuthServer(nullptr);
  auto st = RunWithClock([&] { return Auth(base::Background(), print); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "authentication server did not initialize within 30 seconds");
  EXPECT_TRUE(Printed("info: Still waiting... (5/30 seconds)"));
  EXPECT_TRUE(Printed("info: Still waiting... (30/30 seconds)"));
}

TEST_F(ConsoleAuthTest, BrowserLoginWaitEndsOnTimeoutOrCancel) {
  auto timeout = RunWithClock([&] { return waitForAuthCompletion(base::Background(), print, std::chrono::seconds(3)); });
  ASSERT_FALSE(timeout);
  EXPECT_EQ(timeout.error().String(), "\nauthentication timeout after 3s");
  EXPECT_TRUE(Printed("info: ."));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  auto cancelled = waitForAuthCompletion(ctx, print, std::chrono::minutes(5));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().String(), "authentication cancelled");

  auto prepared = ka::AuthServer()->PrepareLoginRequest(base::Background());
  ASSERT_TRUE(prepared);
  const auto& req = *prepared;
  ASSERT_TRUE(req.Success);
  EXPECT_EQ(req.Nonce.size(), 32u);
  EXPECT_EQ(req.LoginUrl.rfind("https://login.example.test/device/selectAccounts?", 0), 0u);
  auto query = util::ParseParameters(req.LoginUrl);
  EXPECT_EQ(query["nonce"], req.Nonce);
  EXPECT_EQ(query["port"], "0");
  EXPECT_EQ(query["state"], "2-" + req.Nonce);
  EXPECT_EQ(query["challenge"], req.Challenge);
  EXPECT_EQ(query["challenge_method"], "S256");
  EXPECT_TRUE(ka::AuthServer()->ConsumeNonce(req.Nonce));
  EXPECT_FALSE(ka::AuthServer()->ConsumeNonce(req.Nonce));
}

TEST_F(ConsoleAuthTest, RefreshManagerRefreshesTheEncryptedRecordWithinTheLastHour) {
  fake->server().Route("POST", kRefreshPath,
                       HttpReply::Json({{"securityOauthToken", "NEW-AT"}, {"refreshToken", "NEW-RT"}, {"expireTime", kNowMs + 86'400'000}}));
  auto m = NewTokenRefreshManager(fake->Endpoint());
  struct Case {
    std::string name;
    int64_t left_ms;
    size_t requests;
  };
  for (const auto& c : std::vector<Case>{{"expired", -1, 0}, {"exactly one hour", 3'600'000, 0}, {"59 minutes", 3'540'000, 1}}) {
    SCOPED_TRACE(c.name);
    fake->server().ClearRequests();
    SaveRecord(kNowMs + c.left_ms);
    m->CheckAndRefresh();
    EXPECT_EQ(fake->server().RequestsTo(kRefreshPath).size(), c.requests);
  }
  auto reqs = fake->server().RequestsTo(kRefreshPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "ConsoleTavish/1.0");
  EXPECT_FALSE(reqs[0].HasHeader("Signature"));
  EXPECT_EQ(reqs[0].body,
            R"({"userId":"u-1","orgId":"org-1","securityOauthToken":"ACCESS-SECRET-1","refreshToken":"REFRESH-SECRET-1","needRefresh":true})");

  // The record file holds the new tokens, sealed as the engine seals it; the engine's user has them too.
  std::string bytes = ReadFile(UserFile());
  EXPECT_EQ(bytes.find("NEW-AT"), std::string::npos);
  auto rec = ka::ReadUserInfoFile(UserFile().string());
  ASSERT_TRUE(rec && rec->has_value());
  EXPECT_EQ((*rec)->SecurityOauthToken, "NEW-AT");
  EXPECT_EQ((*rec)->RefreshToken, "NEW-RT");
  EXPECT_EQ((*rec)->TokenExpireTime, kNowMs + 86'400'000);
  EXPECT_EQ((*rec)->Email, "ann@example.test");
  EXPECT_EQ(ka::GetCachedUserInfo()->SecurityOauthToken, "NEW-AT");
  auto expiry = CheckTokenExpiry();
  ASSERT_TRUE(expiry);
  EXPECT_FALSE(expiry->first);
  EXPECT_EQ(expiry->second, std::chrono::milliseconds(86'400'000));
}

TEST_F(ConsoleAuthTest, RefreshFailuresLeaveTheRecordAsItWas) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {"zero expiry", HttpReply::Json({{"securityOauthToken", "A"}, {"refreshToken", "B"}, {"expireTime", 0}}),
       "invalid refresh response"},
      {"server error", HttpReply::Text(R"({"refreshToken":"LEAK-RT"})", 500),
       R"(refresh failed with status 500: {"refreshToken":"***"})"},
      {"not json", HttpReply::Text("<html>", 200), "failed to unmarshal response: "},
  };
  auto m = NewTokenRefreshManager(fake->Endpoint());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveRecord(kNowMs + 60'000);
    fake->server().Route("POST", kRefreshPath, c.reply);
    auto st = m->Refresh();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().String().substr(0, c.error.size()), c.error);
    auto rec = ka::ReadUserInfoFile(UserFile().string());
    ASSERT_TRUE(rec && rec->has_value());
    EXPECT_EQ((*rec)->SecurityOauthToken, "ACCESS-SECRET-1");
  }
  ka::Logout();
  auto expiry = CheckTokenExpiry();
  EXPECT_FALSE(expiry);  // no record
}

TEST_F(ConsoleAuthTest, OneRefreshAtATimeAcrossManagersAndTheLoopStops) {
  SaveRecord(kNowMs + 3'540'000);
  auto gate = std::make_shared<kemor::testing::Gate>();
  fake->server().Route("POST", kRefreshPath, [gate](const RecordedRequest&) {
    gate->WaitFor(std::chrono::seconds(5));
    return HttpReply::Json({{"securityOauthToken", "NEW-AT"}, {"refreshToken", "NEW-RT"}, {"expireTime", kNowMs + 86'400'000}});
  });
  auto first = NewTokenRefreshManager(fake->Endpoint());
  auto second = NewTokenRefreshManager(fake->Endpoint());
  first->Start();  // checks at once: the refresh waits at the gate
  ASSERT_TRUE(fake->server().WaitForRequests(1, std::chrono::seconds(5)));
  auto st = second->Refresh();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "another refresh is in progress");
  gate->Open();
  ASSERT_TRUE(clock->WaitForTimers(1));  // the loop waits for its next tick
  first->Stop();
  EXPECT_EQ(ka::GetCachedUserInfo()->SecurityOauthToken, "NEW-AT");
  EXPECT_TRUE(second->Refresh());  // free again (the token is renewed once more)
}

TEST(IsTokenInvalidError, ByText) {
  struct Case {
    const char* text;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"client_token_invalid", true},
                                         {"code A0202", true},
                                         {"the token is invalid", true},
                                         {"invalid: token", true},
                                         {"Token Invalid", false},
                                         {"check: user not logged in", true},
                                         {"security token has expired", true},
                                         {"network down", false}}) {
    base::Error e(c.text);
    EXPECT_EQ(IsTokenInvalidError(&e), c.want) << c.text;
  }
  EXPECT_FALSE(IsTokenInvalidError(nullptr));
}

}  // namespace
}  // namespace kemor::console::auth
