#include "remoting/regionha/failover.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../remote_fixture.h"
#include "remoting/regionha/data_region.h"
#include "remoting/request.h"

namespace kemor::remoting::regionha {
namespace {

class RegionTest : public testing::RemoteFixture {};

TEST(RegionMath, TrimmedMean) {
  EXPECT_EQ(TrimmedMean({30, 10, 50, 10, 30}), 23);
  EXPECT_EQ(TrimmedMean({20, 31}), 25);
  EXPECT_EQ(TrimmedMean({7, 7, 7}), 7);
  EXPECT_EQ(TrimmedMean({}), invalidLatency);
}

TEST(RegionMath, NodeListsKeepOnlySafeUrls) {
  auto c = ParseRemoteRegionConfig(
      R"({"centerNodes":["https://c.example.com","http://evil.example.com","http://127.0.0.1:9"],"inferNodes":[],"fallbackIpMap":{"c.example.com":["1.2.3.4"]}})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CenterNodes, (std::vector<std::string>{"https://c.example.com", "http://127.0.0.1:9"}));
  EXPECT_FALSE(c->IsEmpty());
  EXPECT_EQ(c->FallbackIps["c.example.com"], std::vector<std::string>{"1.2.3.4"});
  EXPECT_FALSE(ParseRemoteRegionConfig("not json"));
}

TEST_F(RegionTest, FasterInferenceNodeIsElectedAndSaved) {
  kemor::testing::FakeRemoteService::Options o;
  o.app_code = "tcod";
  o.app_salt = "TESTSALT0123456789abcdefghijklmn";
  o.encode = Encode;
  kemor::testing::FakeRemoteService slow(o), quick(o);
  ASSERT_TRUE(slow.Start());
  ASSERT_TRUE(quick.Start());
  slow.SetPingDelay(std::chrono::milliseconds(40));
  quick.SetPingDelay(std::chrono::milliseconds(8));
  fake->SetNodeLists({{"centerNodes", {fake->Endpoint()}},
                      {"inferNodes", {slow.Endpoint(), quick.Endpoint(), quick.Endpoint()}},
                      {"nesNodes", nlohmann::json::array()}});
  RegionFailoverService svc;
  svc.SetPingPause(std::chrono::milliseconds(1));
  std::vector<std::string> regions;
  svc.RegisterRegionSelectorCallback([&](const std::string& r) { regions.push_back(r); });
  svc.electBestEndpointsOnStartup();
  EXPECT_EQ(svc.NodeCount(EndpointTypeInfer), 2u);
  EXPECT_EQ(svc.BestEndpoint(EndpointTypeInfer), quick.Endpoint());
  EXPECT_EQ(regions.size(), 1u);
  // Saved in cache.json and used for model calls from now on.
  std::ifstream in(dir / "cache.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(quick.Endpoint()), std::string::npos);
  auto req = BuildBigModelSvcRequestWithConfig(BigModelSvcRequest{"chat", "k", true, RequestBody::Json({}), "", ""}, nullptr, nullptr);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url.rfind(quick.Endpoint() + "/api/v2/service/pro/sse/chat?FetchKeys=k", 0), 0u);
  auto center = BuildBigModelSignRequest("GET", "/api/v1/ping");
  EXPECT_EQ(center->url.rfind(fake->Endpoint(), 0), 0u);
  // The service stops listing the center node: the next tick re-elects.
  fake->SetNodeLists({{"centerNodes", {quick.Endpoint()}}, {"inferNodes", {slow.Endpoint(), quick.Endpoint()}}});
  EXPECT_TRUE(svc.shouldReelectEndpoints());
  svc.monitorTick();
  EXPECT_EQ(config::PersistentCache()->GetRegionConfig()->PreferredCenterNode->Endpoint, quick.Endpoint());
  EXPECT_FALSE(svc.shouldReelectEndpoints());
}

TEST_F(RegionTest, SingleUnreachableNodeIsStillElected) {
  fake->SetNodeLists({{"centerNodes", {"http://127.0.0.1:1/algo"}}, {"inferNodes", {"http://127.0.0.1:1/algo"}}});
  RegionFailoverService svc;
  svc.SetPingPause(std::chrono::milliseconds(1));
  svc.electBestEndpointsOnStartup();
  EXPECT_EQ(svc.BestEndpoint(EndpointTypeInfer), "http://127.0.0.1:1/algo");
  auto st = svc.Status(EndpointTypeInfer, "http://127.0.0.1:1/algo");
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->Healthy);
  EXPECT_EQ(st->LastLatency, invalidLatency);
}

TEST_F(RegionTest, DataRegionLookup) {
  fake->SetDataRegion({{"userId", "u 1"}, {"repo", "https://data.example.com/algo"}, {"ra", "https://ra.example.com"}});
  config::PersistentCache()->SetPreferredDataNode(config::DataNodeRemoteAgent, {"x", "https://old.example.com", 0});
  CheckUpdateUserDataRegion();
  auto m = config::PersistentCache()->GetPreferredDataNodeMap();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at("codebase")->Endpoint, "https://data.example.com/algo");
  auto reqs = fake->server().RequestsTo("/algo/api/v3/user/data_region");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("userId"), "u 1");
  EXPECT_EQ(reqs[0].query_string, "userId=u%201");

  // Plain http data nodes and failing answers leave the saved map alone.
  fake->SetDataRegion({{"userId", "u 1"}, {"repo", "http://data.example.com"}});
  auto r = fetchUserDataRegionConfigV2();
  EXPECT_FALSE(r);
  fake->SetDataRegion("oops", 500);
  CheckUpdateUserDataRegion();
  EXPECT_EQ(config::PersistentCache()->GetPreferredDataNodeMap()->at("codebase")->Endpoint, "https://data.example.com/algo");

  auth->user_id.clear();
  fake->server().ClearRequests();
  CheckUpdateUserDataRegion();
  EXPECT_EQ(fake->server().RequestCount(), 0u);
}

}  // namespace
}  // namespace kemor::remoting::regionha
