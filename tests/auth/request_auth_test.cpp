#include "auth/request_auth.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "auth/auth_fixture.h"
#include "auth/events.h"
#include "auth/login_server.h"

namespace kemor::auth::testing {
namespace {

using kemor::testing::HttpReply;
using kemor::testing::RecordedRequest;
namespace fs = std::filesystem;
constexpr const char* kRefreshPath = "/algo/api/v3/user/refresh_token";

class RequestAuthTest : public AuthFixture {
 protected:
  static std::string Md5(const std::string& s) { return encrypt::Md5EncodeBytes(s); }
  std::string FakeMd5Signature(const RecordedRequest& r) {
    return encrypt::Md5Encode({kAppCode, kAppSalt, r.Header("Date")});
  }
  void RouteRefresh(HttpReply reply) { fake->server().Route("POST", kRefreshPath, std::move(reply)); }

  // A context the events must hand on unchanged.
  static inline const base::ContextKey<std::string> kTraceKey{"test_trace"};
  base::Context ctx_with_trace_ = base::WithValue(base::Background(), kTraceKey, std::string("t-1"));
};

TEST_F(RequestAuthTest, AuthTokenSignsBodyPathKeyAndTimestamp) {
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + 7'200'000)));
  auto user = *GetCachedUserInfo();
  common::remoting::client::Request req;
  req.SetHeader("Zarn-User", "stale");
  ASSERT_TRUE(AuthToken(req, "/api/v2/x?y=1", "body"));

  EXPECT_EQ(req.Header("Zarn-User"), "u-1");
  EXPECT_EQ(req.Header("Zarn-Key"), user.Key);
  EXPECT_EQ(req.Header("Zarn-Date"), "1700000000");
  EXPECT_EQ(req.Header("Zarn-Bodyhash"), Md5("body"));
  EXPECT_EQ(req.Header("Zarn-Bodylength"), "4");
  EXPECT_EQ(req.Header("Zarn-Sigpath"), "/api/v2/x?y=1");
  EXPECT_EQ(req.Header("Zarn-Organization-Tags"), "t1,t2");
  EXPECT_EQ(req.Header("Zarn-Organization-Id"), "org-1");
  EXPECT_EQ(req.Header("Zarn-Data-Policy"), "AGREE");
  int users = 0;
  for (const auto& [k, v] : req.headers) {
    users += k == "Zarn-User";
    EXPECT_NE(k, "Zarn-BodyHash");  // canonical form on the wire
  }
  EXPECT_EQ(users, 1);

  std::string bearer = *req.Header("Authorization");
  ASSERT_EQ(bearer.rfind("Bearer ZARN.", 0), 0u);
  std::string rest = bearer.substr(12);
  std::string payload = rest.substr(0, rest.find('.'));
  std::string sig = rest.substr(rest.find('.') + 1);
  EXPECT_EQ(sig, Md5(payload + "\n" + user.Key + "\n1700000000\nbody\n/api/v2/x"));
  auto p = nlohmann::ordered_json::parse(*encrypt::Base64Decode(payload));
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zarnVersion", "ideVersion", "info", "requestId", "version"}));
  EXPECT_EQ(p["info"], user.EncryptUserInfo);
  EXPECT_EQ(p["requestId"].get<std::string>().size(), 36u);
  EXPECT_EQ(p["version"], "v1");

  // A new request gets a new request id and so a new payload and signature.
  common::remoting::client::Request again;
  ASSERT_TRUE(AuthToken(again, "/api/v2/x?y=1", "body"));
  EXPECT_NE(again.Header("Authorization"), req.Header("Authorization"));
}

TEST_F(RequestAuthTest, AuthTokenEdgeCasesAndErrors) {
  ZarnUserInfo u = SampleUser(kNowMs + 7'200'000);
  u.OrgId = "";
  u.OrganizationTags.clear();
  u.DataPolicyAgreed = false;
  ASSERT_TRUE(SaveUserInfo(u));
  common::remoting::client::Request req;
  ASSERT_TRUE(AuthToken(req, "?only=query", ""));
  EXPECT_EQ(req.Header("Zarn-Bodylength"), "0");
  EXPECT_EQ(req.Header("Zarn-Bodyhash"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(req.Header("Zarn-Organization-Id"), "");
  EXPECT_EQ(req.Header("Zarn-Organization-Tags"), "");
  EXPECT_EQ(req.Header("Zarn-Data-Policy"), "DISAGREE");
  std::string bearer = *req.Header("Authorization");
  std::string payload = bearer.substr(12, bearer.rfind('.') - 12);
  EXPECT_EQ(bearer.substr(bearer.rfind('.') + 1),
            Md5(payload + "\n" + GetCachedUserInfo()->Key + "\n1700000000\n\n?only=query"));

  auto no_req = AuthToken(nullptr, "/p", "");
  ASSERT_FALSE(no_req);
  EXPECT_EQ(no_req.error().String(), "req is nil");
  auto keyless = std::make_shared<ZarnUserInfo>(u);
  SetCachedUserInfo(keyless);
  auto no_key = AuthToken(req, "/p", "");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().String(), "userInfoKey is nil");
  Logout();
  auto none = AuthToken(req, "/p", "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrUserNotLogin));
}

TEST_F(RequestAuthTest, EnsureTokenValidByRemainingLifetime) {
  auto none = EnsureTokenValid();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "user not logged in");

  RouteRefresh(HttpReply::Json({{"securityOauthToken", "NEW-AT"}, {"refreshToken", "NEW-RT"}, {"expireTime", kNowMs + 86'400'000}}));
  struct Case {
    std::string name;
    int64_t left_ms;
    std::string form;
    size_t refreshes;
  };
  std::vector<Case> cases = {
      {"two hours", 7'200'000, "", 0},
      {"exactly one hour", 3'600'000, "", 0},
      {"59 minutes in the editor", 3'540'000, "ide", 0},
      {"59 minutes", 3'540'000, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->server().ClearRequests();
    global::BuildFormType = c.form;
    ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + c.left_ms)));
    ASSERT_TRUE(EnsureTokenValid());
    EXPECT_EQ(fake->server().RequestsTo(kRefreshPath).size(), c.refreshes);
  }
  global::BuildFormType = "";

  // The refresh was signed with the application signature only and carried the user's tokens.
  auto reqs = fake->server().RequestsTo(kRefreshPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Signature"), FakeMd5Signature(reqs[0]));
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  auto envelope = nlohmann::ordered_json::parse(fake->DecodedBody(reqs[0]));
  EXPECT_EQ(envelope["encodeVersion"], "1");
  EXPECT_FALSE(envelope.contains("requestId"));
  EXPECT_EQ(envelope["payload"].get<std::string>(),
            R"({"userId":"u-1","orgId":"org-1","personalToken":"","securityOauthToken":"ACCESS-SECRET-1",)"
            R"("refreshToken":"REFRESH-SECRET-1","needRefresh":true,"authInfo":{}})");
  SetCachedUserInfo(nullptr);  // the new tokens were saved to the file
  auto u = GetCachedUserInfo();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->SecurityOauthToken, "NEW-AT");
  EXPECT_EQ(u->RefreshToken, "NEW-RT");
  EXPECT_EQ(u->TokenExpireTime, kNowMs + 86'400'000);
  EXPECT_EQ(u->Name, "ann");
  std::string logs = LogCapture::Get().All();
  EXPECT_EQ(logs.find("NEW-AT"), std::string::npos);
  EXPECT_EQ(logs.find("ACCESS-SECRET-1"), std::string::npos);

  // An expired token (expiry 0 included) logs the user out.
  for (int64_t expire : {int64_t{0}, kNowMs - 1}) {
    ASSERT_TRUE(SaveUserInfo(SampleUser(expire)));
    auto st = EnsureTokenValid();
    ASSERT_FALSE(st);
    EXPECT_TRUE(IsTokenExpiredError(st.error()));
    EXPECT_EQ(st.error().String(), "security token has expired");
    EXPECT_FALSE(GetCachedUserInfo());
    EXPECT_FALSE(fs::exists(dir / "cache" / "user"));
  }
}

TEST_F(RequestAuthTest, RefusedOrInvalidRefreshAnswersChangeNothing) {
  struct Case {
    std::string name;
    HttpReply reply;
    std::string error;
  };
  std::vector<Case> cases = {
      {"refusal", HttpReply::Text(R"({"success":false,"securityOauthToken":"LEAK-AT","refreshToken":"LEAK-RT","expireTime":9})", 200),
       "renew token got error from auth server"},
      {"zero expiry", HttpReply::Json({{"securityOauthToken", "A"}, {"refreshToken", "B"}, {"expireTime", 0}}),
       "renew token response invalid"},
      {"missing token", HttpReply::Json({{"refreshToken", "B"}, {"expireTime", 5}}), "renew token response invalid"},
      {"server error", HttpReply::Text(R"({"securityOauthToken":"LEAK-AT"})", 500), "failed to get renew token response"},
      {"empty body", HttpReply::Text("", 200), "failed to fetch renew token result, response is empty"},
      {"not json", HttpReply::Text("<html>", 200), "failed to parse renew token response"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + 60'000)));
    RouteRefresh(c.reply);
    auto st = doRefreshToken(*GetCachedUserInfo());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().String(), c.error);
    EXPECT_EQ(GetCachedUserInfo()->SecurityOauthToken, "ACCESS-SECRET-1");
    // The check itself still lets the request go on with the old token.
    EXPECT_TRUE(EnsureTokenValid());
  }
  EXPECT_EQ(LogCapture::Get().All().find("LEAK-AT"), std::string::npos);
}

TEST_F(RequestAuthTest, ConcurrentChecksStartOneRefresh) {
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + 3'540'000)));
  std::atomic<int> in_flight{0}, max_in_flight{0};
  fake->server().Route("POST", kRefreshPath, [&](const RecordedRequest&) {
    int n = ++in_flight;
    int m = max_in_flight.load();
    while (n > m && !max_in_flight.compare_exchange_weak(m, n)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --in_flight;
    return HttpReply::Json({{"securityOauthToken", "NEW-AT"}, {"refreshToken", "NEW-RT"}, {"expireTime", kNowMs + 86'400'000}});
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      if (EnsureTokenValid()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(max_in_flight.load(), 1);
  EXPECT_GE(fake->server().RequestsTo(kRefreshPath).size(), 1u);
  // Once refreshed, the token has a day left and later checks send nothing.
  fake->server().ClearRequests();
  EXPECT_TRUE(EnsureTokenValid());
  EXPECT_EQ(fake->server().RequestsTo(kRefreshPath).size(), 0u);
  EXPECT_EQ(GetCachedUserInfo()->SecurityOauthToken, "NEW-AT");
}

TEST_F(RequestAuthTest, RefreshUserInfoSecurityTokenNeedsALoggedInUser) {
  ZarnUserInfo tokens;
  tokens.SecurityOauthToken = "X";
  tokens.RefreshToken = "Y";
  tokens.TokenExpireTime = 7;
  EXPECT_TRUE(RefreshUserInfoSecurityToken(tokens));
  EXPECT_FALSE(GetCachedUserInfo());
}

TEST_F(RequestAuthTest, TokenRefreshAndLoginReportsRaiseTheirEvents) {
  std::vector<definition::AuthStatusResult> tokens_seen, reports_seen;
  std::vector<std::string> report_traces;
  SetTokenUpdateListener([&](const definition::AuthStatusResult& t) { tokens_seen.push_back(t); });
  SetAuthReportListener([&](const base::Context& ctx, const definition::AuthStatusResult& s) {
    reports_seen.push_back(s);
    const auto* trace = ctx.Value(kTraceKey);
    report_traces.push_back(trace ? *trace : "");
  });

  ZarnUserInfo tokens;
  tokens.SecurityOauthToken = "X";
  tokens.RefreshToken = "Y";
  tokens.TokenExpireTime = 7;
  ASSERT_TRUE(RefreshUserInfoSecurityToken(tokens));  // nobody logged in: nothing to tell
  EXPECT_TRUE(tokens_seen.empty());
  ASSERT_TRUE(SaveUserInfo(SampleUser(kNowMs + 7'200'000)));
  ASSERT_TRUE(RefreshUserInfoSecurityToken(tokens));
  ASSERT_EQ(tokens_seen.size(), 1u);
  EXPECT_EQ(tokens_seen[0].Id, "u-1");
  EXPECT_EQ(tokens_seen[0].Token, "X");
  EXPECT_EQ(tokens_seen[0].RefreshToken, "Y");
  EXPECT_EQ(tokens_seen[0].ExpireTime, 7);

  definition::AuthStatusResult status;
  status.Status = 2;
  reportAuthResult(nullptr, status);  // no clients to tell
  EXPECT_TRUE(reports_seen.empty());
  reportAuthResult(&ctx_with_trace_, status);
  ASSERT_EQ(reports_seen.size(), 1u);
  EXPECT_EQ(reports_seen[0].Status, 2);
  EXPECT_EQ(reports_seen[0].Token, "X");
  EXPECT_EQ(reports_seen[0].OrgId, "org-1");
  EXPECT_FALSE(reports_seen[0].MessageId.empty());
  EXPECT_EQ(report_traces, std::vector<std::string>{"t-1"});

  SetTokenUpdateListener(nullptr);
  SetAuthReportListener(nullptr);
  ASSERT_TRUE(RefreshUserInfoSecurityToken(tokens));
  reportAuthResult(&ctx_with_trace_, status);
  EXPECT_EQ(tokens_seen.size(), 1u);
  EXPECT_EQ(reports_seen.size(), 1u);
}

TEST(RedactTokens, MasksTokenAndKeyMembersOnly) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {R"({"securityOauthToken":"a","name":"ann"})", R"({"securityOauthToken":"***","name":"ann"})"},
      {R"({"refresh_token" : "r\"x", "token":"t"})", R"({"refresh_token" : "***", "token":"***"})"},
      {R"({"accessKey":"k","secretKey":"s","expireTime":5})", R"({"accessKey":"***","secretKey":"***","expireTime":5})"},
      {"not json at all", "not json at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactTokens(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kemor::auth::testing
