#include "remoting/request.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/clock.h"
#include "config/local_config.h"
#include "core/errors/errors.h"
#include "core/telemetry/log_capture.h"
#include "definition/chat_records.h"
#include "encrypt/encrypt.h"
#include "remote_fixture.h"

namespace kemor::remoting {
namespace {

using testing::RemoteFixture;

class RequestTest : public RemoteFixture {};

TEST_F(RequestTest, ModelServiceCallPathQueryAndEncoding) {
  struct Case {
    bool async;
    std::string service, fetch, agent, encode, want_path_query;
    bool encoded;
  };
  const Case cases[] = {
      {true, "chat", "ask", "a1", "1", "/algo/api/v2/service/pro/sse/chat?FetchKeys=ask&AgentId=a1&Encode=1", true},
      {false, "chat", "ask", "", "1", "/algo/api/v2/service/pro/invoke/chat?FetchKeys=ask&Encode=1", true},
      {true, "chat", "ask", "", "11", "/algo/api/v2/service/pro/sse/chat?FetchKeys=ask", false},
      {true, "a/b", "k&x=1", "id 2", "0", "/algo/api/v2/service/pro/sse/a%2Fb?FetchKeys=k%26x%3D1&AgentId=id%202", false},
  };
  for (const auto& c : cases) {
    WriteEnv(fake->Endpoint(), c.encode);
    BigModelSvcRequest r{c.service, c.fetch, c.async, RequestBody::Json({{"q", "hi"}}), "req-1", c.agent};
    auto req = BuildBigModelSvcRequestWithConfig(r, nullptr, nullptr);
    ASSERT_TRUE(req) << req.error().String();
    EXPECT_EQ(req->url, fake->server().BaseUrl() + c.want_path_query);
    EXPECT_EQ(req->Header("X-Request-ID"), "req-1");
    EXPECT_EQ(req->body, c.encoded ? EncodeMessage(R"({"q":"hi"})") : R"({"q":"hi"})");
    EXPECT_EQ(auth->signed_body, req->body);  // signed over the final (encoded) bytes
    EXPECT_EQ(auth->signed_path, c.want_path_query.substr(5, c.want_path_query.find('?') - 5));
  }
}

TEST_F(RequestTest, EncodeKeyOnlyForQualifyingMethods) {
  struct Case {
    std::string method, path;
    bool encoded;
  };
  const Case cases[] = {
      {"GET", "/api/v3/user/status", false},
      {"DELETE", "/api/v2/remoteAgent/kemor/tasks/x", false},
      {"PUT", "/api/v2/remoteAgent/kemor/tasks/x", true},
      {"PUT", "/api/v3/user/status", false},
      {"POST", "/api/v1/organizations/o/tags", false},
      {"POST", "/api/v3/user/status", true},
  };
  for (const auto& c : cases) {
    RequestBuilder b;
    b.Method = c.method;
    b.URLPath = c.path;
    b.Endpoint = fake->Endpoint();
    b.RequestType = RequestTypeSign;
    b.Body = RequestBody::Json({{"a", 1}});
    auto req = buildRequest(b);
    ASSERT_TRUE(req) << c.method << " " << c.path;
    EXPECT_EQ(req->url.find("Encode=1") != std::string::npos, c.encoded) << c.method << " " << c.path;
    EXPECT_EQ(req->body == R"({"a":1})", !c.encoded) << c.method << " " << c.path;
  }
}

TEST_F(RequestTest, SignatureHeadersAndSameSecond) {
  auto clock = std::make_shared<base::FakeClock>(std::chrono::system_clock::from_time_t(1136214245));
  base::SetClock(clock);
  auto a = BuildBigModelSignRequest("GET", "/api/v1/ping");
  auto b = BuildBigModelSignRequest("GET", "/api/v1/ping");
  base::SetClock(nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Header("Date"), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(a->Header("Signature"), b->Header("Signature"));
  EXPECT_EQ(a->Header("Signature"), encrypt::Md5Encode({"tcod", "TESTSALT0123456789abcdefghijklmn", "Mon, 02 Jan 2006 15:04:05 GMT"}));
  EXPECT_EQ(a->Header("Appcode"), "tcod");
  EXPECT_FALSE(a->Header("Authorization"));
  // The basic headers, in order, before the signature.
  std::vector<std::string> names;
  for (const auto& [k, _] : a->headers) names.push_back(k);
  std::vector<std::string> want = {"Content-Type", "Accept", "Accept-Encoding", "Zarn-Version", "Zarn-ClientIp",
                                   "Zarn-MachineId", "Zarn-MachineToken", "Zarn-MachineType", "Zarn-MachineOS",
                                   "Zarn-ClientType", "Login-Version", "Date", "Signature", "Appcode"};
  EXPECT_EQ(names, want);
}

TEST_F(RequestTest, GzipBodyAndCustomHeaders) {
  RequestOptions opts;
  opts.UseBodyCompress = true;
  AddCustomHeader(&opts, "accept", "text/plain");
  AddCustomHeader(&opts, "x-trace-id", "t1");
  AddCustomHeader(nullptr, "x", "y");  // no options: nothing happens
  BigModelSvcRequest r{"chat", "k", true, RequestBody::Json({{"q", std::string(1000, 'x')}}), "", ""};
  auto req = BuildBigModelSvcRequestWithConfig(r, nullptr, &opts);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("Content-Encoding"), "gzip");
  int accepts = 0;
  for (const auto& [k, v] : req->headers) accepts += k == "Accept";
  EXPECT_EQ(accepts, 2);
  EXPECT_EQ(req->Header("X-Trace-Id"), "t1");
  // The fake undoes gzip and the encoding.
  auto client = GetDefaultClient();
  req->url = fake->server().Url("/algo/api/v2/service/pro/invoke/chat?FetchKeys=k&Encode=1");
  fake->SetModelInvoke({{"ok", true}});
  auto resp = client->Do(base::Background(), *req);
  ASSERT_TRUE(resp);
  auto got = fake->server().RequestsTo("/algo/api/v2/service/pro/invoke/chat");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fake->DecodedBody(got[0]))["q"].get<std::string>().size(), 1000u);

  RequestOptions empty_body;
  empty_body.UseBodyCompress = true;
  auto none = BuildBigModelSvcRequestWithConfig(BigModelSvcRequest{"chat", "k", true, {}, "", ""}, nullptr, &empty_body);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Header("Content-Encoding"));
  EXPECT_TRUE(none->body.empty());
}

TEST_F(RequestTest, ModelHeadersAndOwnModel) {
  agent::ModelConfig m{"k1", "m1", "server"};
  auto a = BuildBigModelSvcRequestWithConfig(BigModelSvcRequest{"chat", "k", true, RequestBody::Json({}), "", ""}, &m, nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Header("X-Model-Name"), "m1");
  EXPECT_EQ(a->Header("X-Model-Key"), "k1");
  EXPECT_EQ(a->Header("X-Model-Source"), "server");

  agent::ModelConfig empty{"", "m1", "server"};
  auto b = BuildBigModelSvcRequestWithConfig(BigModelSvcRequest{"chat", "k", true, RequestBody::Json({}), "", ""}, &empty, nullptr);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->Header("X-Model-Key"));

  WriteEnv(fake->Endpoint(), "0");
  definition::RemoteChatAsk ask;
  ask.model_config = {"k1", "m1", "server"};
  ask.custom_model = definition::CustomModelConfig{"openai", "gpt", {}, false, false, 0};
  auto c = BuildBigModelSvcRequestWithConfig(BigModelSvcRequest{"chat", "k", true, RequestBody::ChatAskRef(&ask), "", ""}, &m, nullptr);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Header("X-Model-Key"), "custom_model");
  EXPECT_FALSE(c->Header("X-Model-Name"));
  EXPECT_EQ(ask.model_config.Key, "custom_model");  // held by reference: the caller's record changed
  auto body = nlohmann::json::parse(c->body);
  EXPECT_EQ(body["model_config"], nlohmann::json({{"key", "custom_model"}, {"source", "system"}}));
}

TEST_F(RequestTest, UploadAndErrors) {
  auto post = BuildBigModelAuthUploadFileRequest("POST", "/api/v2/image/upload", std::string(1024, 'a'));
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().String(), "upload request only supports PUT method");
  auto put = BuildBigModelAuthUploadFileRequest("PUT", "/api/v2/image/upload", std::string(1024, 'a'));
  ASSERT_TRUE(put);
  EXPECT_EQ(auth->signed_body, "1024");

  // A codebase path with no data node cannot be routed.
  auto none = BuildBigModelSignRequest("POST", "/api/v2/service/codebase/embedding");
  ASSERT_FALSE(none);
  EXPECT_TRUE(core::errors::Is(none.error(), core::errors::PathNoRouteError));

  auth->user_id.clear();
  auto unauth = BuildBigModelAuthRequest("GET", "/api/v3/user/status");
  ASSERT_FALSE(unauth);
  EXPECT_EQ(unauth.error().String(), "user not login");
}

TEST(HttpPayloadTest, RequestIdLeftOutWhenEmpty) {
  EXPECT_EQ(nlohmann::ordered_json(HttpPayload{"p", "1", ""}).dump(), R"({"payload":"p","encodeVersion":"1"})");
  EXPECT_EQ(nlohmann::ordered_json(HttpPayload{"p", "2", "r"}).dump(),
            R"({"payload":"p","encodeVersion":"2","requestId":"r"})");
}

TEST_F(RequestTest, UrlJoinAndHelpers) {
  EXPECT_EQ(*BuildAlgoForRequestUrl("https://h.example.com/algo", "/api/x"), "https://h.example.com/algo/api/x");
  EXPECT_EQ(*BuildAlgoForRequestUrl("https://h.example.com", "/algo/api/x"), "https://h.example.com/algo/api/x");
  EXPECT_EQ(*BuildAlgoForRequestUrl("https://h.example.com", "/api/x"), "https://h.example.com/algo/api/x");
  EXPECT_EQ(*BuildAlgoForRequestUrl(CodeSearchBaseURL, "/q"), std::string(CodeSearchBaseURL) + "/q");
  EXPECT_FALSE(BuildAlgoForRequestUrl("not a url", "/x"));
  EXPECT_EQ(trimQueryPath("/algo/api/v1/ping?x=1"), "/api/v1/ping");
  EXPECT_EQ(trimQueryPath("/api/v1/ping?x=1"), "/api/v1/ping");
  EXPECT_EQ(*GetEndpointEnv("https://daily-x.example.com/algo"), "daily");
  EXPECT_EQ(*GetEndpointEnv("https://test-x.example.com"), "test");
  EXPECT_EQ(*GetEndpointEnv("https://x.example.com"), "online");
  EXPECT_FALSE(GetEndpointEnv("::bad"));
  SetVirtualMachineTypeCode(5);
  std::string mark = GetVirtualMachineMark("seed");
  EXPECT_EQ(mark.size(), 18u);
  EXPECT_EQ(mark.substr(8, 2), "05");
  EXPECT_EQ(CanonicalHeaderKey("x-model-KEY"), "X-Model-Key");
}

TEST_F(RequestTest, PingSuccessFailureAndRejectedSignature) {
  EXPECT_TRUE(PingBigModelServer());
  auto pings = fake->server().RequestsTo("/algo/api/v1/ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_FALSE(pings[0].Header("Signature").empty());
  fake->SetPingStatus(503);
  auto st = PingBigModelServer();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "ping server failed with code \"503 Service Unavailable\"");
  // A wrong salt is refused by the service.
  fake->SetPingStatus(200);
  auto s = Settings();
  s.AppSalt = "wrong-salt-wrong-salt-wrong-salt";
  SetSettings(s);
  EXPECT_FALSE(PingBigModelServer());
  EXPECT_EQ(fake->RejectedCount(), 1);
}

// The back-flow record of a model call reads the data-policy status that the account code writes.
TEST_F(RequestTest, BackFlowRecordFollowsTheLocalDataPolicy) {
  auto& capture = testlog::LogCapture::Get();
  capture.Clear();
  const std::string before = config::LocalDataPolicy().GetSignStatus();
  config::LocalDataPolicy().SetSignStatus("AGREE");
  auto req = BuildBigModelSignRequest("POST", "/api/v1/agent/invoke", RequestBody::Bytes("12345"));
  ASSERT_TRUE(req) << req.error().String();
  const bool recorded = capture.WaitFor("INFO This request is to securely record 5 bytes of data");
  config::LocalDataPolicy().SetSignStatus(before);
  EXPECT_TRUE(recorded);
}

TEST_F(RequestTest, PingGoesThroughTheConfiguredProxy) {
  // A second loopback server plays a plain HTTP proxy: it receives the absolute URL.
  kemor::testing::TestHttpServer proxy;
  proxy.SetDefault([&](const kemor::testing::RecordedRequest& r) {
    return kemor::testing::HttpReply::Json({{"via", "proxy"}, {"target", r.target}});
  });
  ASSERT_TRUE(proxy.Start());
  class Provider final : public common::remoting::provider::ProxyConfigProvider {
   public:
    explicit Provider(std::string u) : url(std::move(u)) {}
    std::string GetEffectiveProxyURL() override { return url; }
    std::string GetManualProxy() override { return url; }
    std::string GetProxyMode() override { return "manual"; }
    std::string GetSystemProxy() override { return ""; }
    bool IsProxyEnabled() override { return true; }
    std::string url;
  };
  common::remoting::provider::SetProxyConfigProvider(std::make_shared<Provider>(proxy.BaseUrl()));
  SyncProxyConfig();
  UpdateProxyConfig();
  auto st = PingBigModelServer();
  common::remoting::provider::SetProxyConfigProvider(std::make_shared<common::remoting::provider::NopProxyConfigProvider>());
  EXPECT_TRUE(st) << st.error().String();
  ASSERT_EQ(proxy.RequestCount(), 1u);
  EXPECT_NE(proxy.Requests()[0].target.find("/algo/api/v1/ping"), std::string::npos);
  EXPECT_EQ(fake->server().RequestsTo("/algo/api/v1/ping").size(), 0u);
}

}  // namespace
}  // namespace kemor::remoting
