#include <gtest/gtest.h>

#include <functional>

#include "definition/extension_records.h"
#include "definition/login_records.h"
#include "definition/mcp_records.h"
#include "definition/memory_records.h"
#include "definition/profile_records.h"
#include "definition/service_records.h"

namespace kemor::definition {
namespace {

template <class T>
std::string Dump(const T& v) {
  return Json(v).dump();
}

TEST(ServiceRecordsTest, KeyOrderAndOmittedKeys) {
  struct Case {
    const char* name;
    std::function<std::string()> encode;
    std::string want;
  };
  std::vector<Case> cases = {
      {"base result keys then own, optional left out",
       [] { return Dump(SyncUserInfoResult{}); },
       R"({"requestId":"","errorCode":"","errorMessage":"","Result":null,"success":false})"},
      {"optional keys written when set",
       [] {
         RefreshTokenResult r;
         r.errorCode = "E";
         r.Uid = "u";
         r.TokenExpireTime = 5;
         return Dump(r);
       },
       R"({"requestId":"","errorCode":"E","errorMessage":"","Result":null,"success":false,"uid":"u","tokenExpireTime":5})"},
      {"own list ahead of the base keys",
       [] {
         GrantAccountInfoWrap w;
         w.AccountInfo.push_back({.OrgId = "o", .Uid = "u1", .Name = "n"});
         return Dump(w);
       },
       R"({"accountInfo":[{"orgId":"o","orgName":"","yxUid":"","userId":"u1","userName":"n","grantType":"","isSubAccount":false,"email":""}],"requestId":"","errorCode":"","errorMessage":"","Result":null})"},
      {"nested record and nullable record",
       [] { return Dump(AccessKeyLoginRequest{.AccessKey = "a"}); },
       R"({"accessKey":"a","secretKey":"","securityToken":"","orgId":"","LoginExtraParam":null})"},
      {"login params carry an empty custom identity",
       [] { return Dump(LoginParams{.LoginType = "ak"}); },
       R"({"loginType":"ak","userName":"","accessKey":"","secretKey":"","personalToken":"","userId":"","orgId":"","authInfo":{},"regionEnv":"","loginDedicatedType":""})"},
      {"empty env map left out", [] { return Dump(MCPInstallRequest{.MarketType = "m", .ServerId = "s"}); },
       R"({"marketType":"m","serverId":"s"})"},
      {"env map written when set",
       [] { return Dump(MCPInstallResult{.Success = true, .Env = {{"K", "v"}}}); },
       R"({"success":true,"errorCode":0,"errorMsg":"","env":{"K":"v"}})"},
      {"map of records, name not encoded",
       [] {
         McpSeverEditParams p;
         p.McpServers["a"] = McpSeverEditInfo{.Identifier = "a", .Command = "npx", .Args = {"-y"}};
         return Dump(p);
       },
       R"({"mcpServers":{"a":{"identifier":"a","command":"npx","args":["-y"],"url":"","description":""}}})"},
      {"optional timeout", [] { return Dump(McpSeverOperationParams{.Action = "stop", .Identifier = "x"}); },
       R"({"action":"stop","identifier":"x"})"},
      {"embedded wire request then own keys, no connection",
       [] {
         InnerWebViewRequest r;
         r.Id = 7;
         r.Method = "m";
         r.Params = Json{{"a", 1}};
         r.IdeType = "vscode";
         return Dump(r);
       },
       R"({"id":7,"method":"m","params":{"a":1},"ideType":"vscode","conn":null,"workspacePath":"","IsBroadCast":false})"},
      {"a connection is written as an empty object",
       [] {
         InnerWebViewRequest r;
         r.Conn = std::make_shared<Conn>();
         return Json(r)["conn"].dump();
       },
       "{}"},
      {"context item keys then the chunk",
       [] {
         ParsedContextItem p;
         p.identifier = "file";
         return Dump(p);
       },
       R"({"identifier":"file","name":"","key":"","value":null,"extra":{},"contextProviderName":"","Chunk":null})"},
      {"all-optional record is empty", [] { return Dump(GraphResult{}); }, "{}"},
      {"memory record keeps only required keys", [] { return Dump(MemoryRecordVO{.Id = "m1"}); },
       R"({"id":"m1","scope":"","content":""})"},
      {"snake case keys", [] { return Dump(DocumentOptions{.MaxFileSize = 10, .MaxFileLineCount = 2, .MaxFileCount = 3}); },
       R"({"max_file_size":10,"max_file_line_count":2,"max_file_count":3})"},
      {"knowledge base error message key", [] { return Dump(KBListResult{.ErrorMsg = "bad"}); },
       R"({"requestId":"","list":[],"pageTotal":0,"errorMessage":"bad"})"},
      {"diagnosis result optional keys",
       [] { return Dump(DiagnosisItemResult{.Item = "dns", .Success = true, .Duration = 3}); },
       R"({"item":"dns","success":true,"duration":3,"logs":[]})"},
      {"nullable diagnosis result", [] { return Dump(NetworkDiagnosisItemNotification{.DiagnosisId = "d"}); },
       R"({"diagnosisId":"d","item":"","result":null,"timestamp":0})"},
      {"zero time", [] { return Json(ReportTriggerInfo{})["RecordTime"].get<std::string>(); },
       "0001-01-01T00:00:00Z"},
      {"optional organisation of feedback", [] { return Json(FeedbackDislikeParam{}).contains("organizationId") ? "yes" : "no"; },
       "no"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.encode(), tc.want) << tc.name;
}

TEST(ServiceRecordsTest, DecodingIsLenient) {
  auto grant = Json::parse(R"({"USERID":"u","userName":"n","isSubAccount":"yes","email":3})").get<GrantAccountInfo>();
  EXPECT_EQ(grant.Uid, "u");
  EXPECT_EQ(grant.Name, "n");
  EXPECT_FALSE(grant.IsSubAccount);
  EXPECT_EQ(grant.Email, "");

  auto sign = Json::parse(R"({"errorCode":"E1","result":{"signStatus":"AGREE"},"Result":{"x":1}})").get<SignStatusResult>();
  EXPECT_FALSE(sign.IsSuccess());
  EXPECT_EQ(sign.ResultBody.SignStatus, "AGREE");
  EXPECT_EQ(sign.Result, Json({{"x", 1}}));

  // Out of range or fractional numbers leave the field at zero.
  auto doc = Json::parse(R"({"access_level":4294967296,"file_count":2.5,"member_count":9,"creator":{"nick_name":"k"}})")
                 .get<DocInfo>();
  EXPECT_EQ(doc.AccessLevel, 0);
  EXPECT_EQ(doc.FileCount, 0);
  EXPECT_EQ(doc.MemberCount, 9);
  EXPECT_EQ(doc.Creator.NickName, "k");

  auto chunk = Json::parse(R"({"kb_id":"kb","recall_score":0.5,"llm_accept":true})").get<RagReportKnowledgeBaseDocChunk>();
  EXPECT_EQ(chunk.KnowledgeBaseId, "kb");
  EXPECT_FLOAT_EQ(chunk.RecallScore, 0.5f);
  EXPECT_TRUE(chunk.LlmAccept);

  auto parsed = Json::parse(R"({"identifier":"f","Chunk":{"PageContent":"text","Score":0.25}})").get<ParsedContextItem>();
  EXPECT_EQ(parsed.identifier, "f");
  ASSERT_TRUE(parsed.Chunk.has_value());
  EXPECT_EQ(parsed.Chunk->PageContent, "text");
  EXPECT_FLOAT_EQ(parsed.Chunk->Score, 0.25f);

  auto inner = Json::parse(R"({"id":"a1","method":"m","conn":{"x":1},"IsBroadCast":true})").get<InnerWebViewRequest>();
  EXPECT_EQ(inner.Id, "a1");
  EXPECT_EQ(inner.Method, "m");
  EXPECT_EQ(inner.Conn, nullptr);
  EXPECT_TRUE(inner.IsBroadCast);

  auto sync = Json::parse(R"({"syncEventType":"login","userInfo":{"uid":"u"}})").get<SyncUserInfoParams>();
  ASSERT_TRUE(sync.UserInfo.has_value());
  EXPECT_EQ(sync.UserInfo->Uid, "u");
  EXPECT_FALSE(Json::parse(R"({"userInfo":null})").get<SyncUserInfoParams>().UserInfo.has_value());
}

TEST(ServiceRecordsTest, RoundTripKeepsNestedRecords) {
  ExtensionApiConfig ext;
  ext.Commands.push_back({.Identifier = "c", .RequiredContextItems = {{.ContextKey = "k", .Required = true}},
                          .RequiredContextProviders = {{.Identifier = "p", .Required = true}}});
  ext.CommandShowOrder = {"c"};
  ext.ContextProviders.push_back({.Identifier = "p", .ComponentType = "combobox"});

  MemoryConflictEvent ev;
  ev.EventId = "e";
  ev.MemoryConflicts = {{"m1", "dup", 3}, {"m2", "old", 1}};
  ev.Metadata = Json{{"a", "b"}, {"z", 1}};

  ContentResponse content;
  content.Payload.AssociatedContexts.push_back(definition::ContextItem{.identifier = "i", .value = "v"});
  content.HitRules = {{"r", "id"}};
  content.FilterTime = 1.5;

  auto roundTrip = [](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    auto back = Json::parse(Dump(v)).template get<T>();
    return Dump(back) == Dump(v);
  };
  EXPECT_TRUE(roundTrip(ext)) << Dump(ext);
  EXPECT_TRUE(roundTrip(ev)) << Dump(ev);
  EXPECT_TRUE(roundTrip(content)) << Dump(content);
}

TEST(ServiceRecordsTest, IsSuccessFollowsErrorCode) {
  auto check = [](auto rec, const char* name) {
    EXPECT_TRUE(rec.IsSuccess()) << name;
    rec.errorCode = "500";
    EXPECT_FALSE(rec.IsSuccess()) << name;
  };
  check(SwitchAccountInfoResult{}, "switch");
  check(GrantAccountInfoWrap{}, "grant");
  check(SyncUserInfoResult{}, "sync");
  check(RefreshTokenResult{}, "refresh");
  check(SignStatusResult{}, "sign");
  check(ImageUploadResult{}, "image");
  check(LogFeedbackResult{}, "feedback");
  check(MemoryListResult{}, "list");
  check(MemoryCountResult{}, "count");
  check(MemoryDeleteResult{}, "delete");
  check(MemoryUpdateResult{}, "update");
}

TEST(ServiceRecordsTest, PrintedRecordsMaskSecrets) {
  const std::string secret = "s3cr3t-value";
  AuthStatusResult status;
  status.Name = "ann";
  status.Token = secret;
  status.RefreshToken = secret;
  LoginUserInfo user;
  user.SecurityOauthToken = secret;
  user.AuthStatus = status;

  struct Case {
    const char* name;
    std::string text;
    std::string mustHave;
  };
  std::vector<Case> cases = {
      {"login", LoginParams{.LoginType = "ak", .AccessKey = secret, .SecretKey = secret, .PersonalToken = secret}.String(),
       "LoginParams{LoginType: \"ak\", UserName: \"\", AccessKey: \"***\", SecretKey: \"***\""},
      {"status", status.String(), "Name: \"ann\""},
      {"nested status", user.String(), "AuthStatus: AuthStatusResult{Status: 0, Name: \"ann\""},
      {"access key login", AccessKeyLoginRequest{.SecretKey = secret, .SecurityToken = secret}.String(),
       "LoginExtraParam: null"},
      {"device", DeviceLoginParams{.Token = secret, .RefreshToken = secret, .UserId = "u"}.String(), "UserId: \"u\""},
      {"refresh", RefreshTokenParams{.SecurityOauthToken = secret, .RefreshToken = secret, .TokenExpireTime = 9}.String(),
       "TokenExpireTime: 9"},
      {"grant query", GrantInfoQueryParams{.PersonalToken = secret, .Ak = secret, .Sk = secret}.String(), "Ak: \"***\""},
      {"status query", AuthStatusParams{.Sk = secret}.String(), "Ak: \"\""},
      {"callback", LoginAuthCallbackParam{.Nonce = "n", .Auth = secret, .TokenString = secret}.String(), "Nonce: \"n\""},
      {"poll", V1PollDeviceTokenRequest{.CodeVerifier = secret}.String(), "CodeVerifier: \"***\""},
      {"profile response", UserStatusResponse{.Token = secret, .SecurityOauthToken = secret, .RefreshToken = secret}.String(),
       "UserStatusResponse{"},
      {"login url", LoginRequestResult{.Verifier = secret, .Success = true}.String(), "Success: true"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.text.find(secret), std::string::npos) << tc.name << ": " << tc.text;
    EXPECT_NE(tc.text.find(tc.mustHave), std::string::npos) << tc.name << ": " << tc.text;
  }
  // The wire form still carries the token: masking is for logs only.
  EXPECT_EQ(Json(status)["token"], secret);
}

}  // namespace
}  // namespace kemor::definition
