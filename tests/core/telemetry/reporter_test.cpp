#include "core/telemetry/reporter.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>

#include "common/remoting/client/test_servers.h"
#include "config/client_cache.h"
#include "config/telemetry_regions.h"
#include "core/errors/errors.h"
#include "core/experiment/experimental_center.h"
#include "core/experiment/util_flags.h"
#include "core/telemetry/current_user.h"
#include "core/telemetry/log_capture.h"
#include "core/telemetry/region_source.h"
#include "core/telemetry/reporter_fixture.h"
#include "global/global.h"
#include "support/test_util.h"
#include "util/flags.h"

namespace kemor::core::telemetry {
namespace {

using common::remoting::client::Client;
using common::remoting::client::CurlTransport;
using common::remoting::client::Request;
using common::remoting::client::TransportSettings;
using testing_servers::HttpMessage;
using testing_servers::HttpReply;
using testing_servers::HttpServer;

class TelemetryTest : public ReporterTest {
 protected:
  void SetUp() override {
    UseOwnHome();
    testlog::LogCapture::Get().Clear();
    reporter_ = Install(1000);
  }
  void TearDown() override {
    ReporterTest::TearDown();
    SetCurrentUserProvider(nullptr);
    SetRegionSource(nullptr);
    config::SetPersistentCache(nullptr);
    util::SetFlagSource(nullptr);
    experiment::ConfigService().UpdateAll({});
    global::BuildFormType = "";
    global::ResetIdeInfoForTest();
    base::SetClock(nullptr);
  }
  // The tracking posts the server saw, as lists of event types.
  std::vector<std::vector<std::string>> Batches() {
    std::vector<std::vector<std::string>> out;
    for (const auto& m : server_.requests()) {
      if (m.target != "/api/v1/tracking") continue;
      std::vector<std::string> types;
      for (const auto& e : nlohmann::json::parse(m.body)) types.push_back(e.at("event_type").get<std::string>());
      out.push_back(types);
    }
    return out;
  }
  void QueueN(int n, const std::string& prefix) {
    for (int i = 0; i < n; ++i) Report(prefix + std::to_string(i), "rid", {});
  }
};

TEST_F(TelemetryTest, RecordWithoutUser) {
  auto r = ReportData("evt", "rid-1", {{"k", "v"}});
  auto j = nlohmann::json::parse(ToJson(r));
  for (const char* key : {"aid", "uid", "yid", "oid"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j[key], "") << key;
  }
  EXPECT_FALSE(j.contains("user_region"));
  EXPECT_EQ(j["event_type"], "evt");
  EXPECT_EQ(j["rid"], "rid-1");
  EXPECT_EQ(j["uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(j["uuid"].get<std::string>()[14], '4');
  EXPECT_EQ(j["mid"].get<std::string>().size(), 36u);
  const auto& d = j["event_data"];
  EXPECT_EQ(d["k"], "v");
  EXPECT_EQ(d["product_type"], "kemor");
  EXPECT_EQ(d["expr_features"], "{}");
  EXPECT_EQ(d["ide_type"], "plugin");
  EXPECT_EQ(d["ide_version"], "");
  EXPECT_EQ(d["zarn_version"], global::ZarnVersion);
  EXPECT_EQ(d["os_arch"], OsArch());
  EXPECT_EQ(j["ide_type"], "plugin");
  // Key order on the wire.
  std::vector<std::string> keys;
  auto oj = nlohmann::ordered_json::parse(ToJson(r));
  for (auto& [k, _] : oj.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"uuid", "event_time", "event_type", "mid", "os_arch", "os_version", "ide_type",
                                            "aid", "uid", "rid", "yid", "oid", "event_data"}));
}

// The record's text is the library's own dump of the same object (no spaces, invalid UTF-8 replaced),
// byte for byte, whatever the texts hold; a batch is the records in an array.
TEST_F(TelemetryTest, RecordTextMatchesTheLibraryDump) {
  auto dump = [](const ZarnReportData& r) {
    nlohmann::ordered_json j;
    j["uuid"] = r.UUid;
    j["event_time"] = r.EventTime;
    j["event_type"] = r.EventType;
    j["mid"] = r.MachineId;
    if (!r.OsArch.empty()) j["os_arch"] = r.OsArch;
    if (!r.OsVersion.empty()) j["os_version"] = r.OsVersion;
    if (!r.IdeType.empty()) j["ide_type"] = r.IdeType;
    if (!r.IdeVersion.empty()) j["ide_version"] = r.IdeVersion;
    j["aid"] = r.MorvuAid;
    j["uid"] = r.MorvuUid;
    j["rid"] = r.RequestId;
    j["yid"] = r.YxUid;
    j["oid"] = r.OrganizationId;
    if (!r.UserRegion.empty()) j["user_region"] = r.UserRegion;
    j["event_data"] = r.Data;
    return j;
  };
  const std::vector<std::string> texts = {
      "", "plain", "quote\"in", "back\\slash", "line\nfeed\ttab\r", std::string("nul\0byte", 8), "\x01\x1f\x7f",
      "\u4e2d\u6587 \u00e9", "bad \xff\xfe utf8", "cut \xe4\xb8", "</script>&<'>",
  };
  std::vector<ZarnReportData> all;
  for (const auto& t : texts) {
    ZarnReportData r;
    r.UUid = t;
    r.EventTime = -1234567890123;
    r.EventType = t;
    r.MachineId = "m" + t;
    r.OsArch = t;
    r.OsVersion = t;
    r.IdeType = t;
    r.IdeVersion = t;
    r.MorvuAid = t;
    r.RequestId = t;
    r.UserRegion = t;
    r.Data = {{t, t}, {"k" + t, "v"}, {"z", t}};
    EXPECT_EQ(ToJson(r), dump(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << t;
    all.push_back(r);
  }
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& r : all) array.push_back(dump(r));
  EXPECT_EQ(ToJson(all), array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_EQ(ToJson(std::vector<ZarnReportData>{}), "[]");
}

TEST_F(TelemetryTest, RecordWithUserFlagsRegionsAndIde) {
  SetCurrentUserProvider([] { return std::optional(CurrentUser{"a1", "u1", "y1", "o1", "web"}); });
  config::RegionConfig rc;
  rc.PreferredCenterNode = config::EndpointConfig{"", "https://daily-cn-center.example.test/api", 3};
  rc.PreferredInferenceNode = config::EndpointConfig{"", "https://sg-inf.example.test", 3};
  rc.PreferredDataNodeMap["Codebase"] = config::EndpointConfig{"cn-east", "https://cb.example.test", 1};
  rc.PreferredDataNodeMap["code"] = config::EndpointConfig{"us-data", "https://x.example.test", 1};
  rc.PreferredDataNodeMap["doc"] = config::EndpointConfig{"", "https://test-eu.example.test", 1};
  kemor::testing::TempDir home;
  auto cache = std::make_shared<config::PersistentCacheManager>(home.File("cache.json"));
  cache->SetRegionConfig(rc);
  config::SetPersistentCache(cache);
  config::InstallTelemetryRegionSource();
  // The flag centre holds text values, as the service sends them.
  experiment::ConfigService().UpdateAll({{"client.b", "2"}, {"client.a", "x"}, {"vscode.z", "true"}});
  experiment::InstallUtilFlagSource();

  auto r = ReportData("evt", "", {{"ide_series", "VSCode-Insiders"}, {"ide_type", "vscode"}, {"ide_version", "1.90"}});
  EXPECT_EQ(r.MorvuAid, "a1");
  EXPECT_EQ(r.MorvuUid, "u1");
  EXPECT_EQ(r.YxUid, "y1");
  EXPECT_EQ(r.OrganizationId, "o1");
  EXPECT_EQ(r.UserRegion, "cn-east");
  EXPECT_EQ(r.IdeType, "vscode");
  EXPECT_EQ(r.IdeVersion, "1.90");
  const auto& d = r.Data;
  EXPECT_EQ(d.at("user_source_channel"), "web");
  EXPECT_EQ(d.at("expr_features"), R"({"client.a":"x","client.b":"2","vscode.z":"true"})");
  EXPECT_EQ(d.at("region_center"), "cn-center");
  EXPECT_EQ(d.at("region_inference"), "sg-inf");
  EXPECT_FALSE(d.contains("region_nes"));
  EXPECT_EQ(d.at("region_data_code"), "us-data");
  EXPECT_EQ(d.at("region_data_doc"), "eu");
  EXPECT_EQ(d.at("region_data_Codebase"), "cn-east");
}

TEST_F(TelemetryTest, RegionsNeedTheConfigurationsSourceAndAPersistedConfiguration) {
  SetCurrentUserProvider([] { return std::optional(CurrentUser{"a1", "u1", "y1", "o1", ""}); });
  kemor::testing::TempDir home;
  auto cache = std::make_shared<config::PersistentCacheManager>(home.File("cache.json"));
  config::RegionConfig rc;
  rc.PreferredDataNodeMap["codebase"] = config::EndpointConfig{"cn-east", "https://cb.example.test", 1};
  cache->SetRegionConfig(rc);
  config::SetPersistentCache(cache);
  EXPECT_FALSE(ReportData("evt", "", {}).Data.contains("user_region"));  // no source installed
  config::InstallTelemetryRegionSource();
  EXPECT_EQ(ReportData("evt", "", {}).UserRegion, "cn-east");
  cache->SetRegionConfig(std::nullopt);
  auto r = ReportData("evt", "", {});
  EXPECT_FALSE(r.Data.contains("user_region"));
  EXPECT_FALSE(r.Data.contains("region_data_codebase"));
}

TEST_F(TelemetryTest, IdeTypeByBuildForm) {
  global::BuildFormType = "ide";
  EXPECT_EQ(ReportData("e", "", {}).Data.at("ide_type"), "");
  global::SetIdeInfo("jetbrains", definition::IdeConfig{"JetBrains", "jetbrains", "2024.1", "", "", "", ""});
  auto r = ReportData("e", "", {{"ide_type", ""}});
  EXPECT_EQ(r.Data.at("ide_type"), "JetBrains");
  EXPECT_EQ(r.Data.at("ide_version"), "2024.1");
  global::BuildFormType = "plugin";
  EXPECT_EQ(ReportData("e", "", {{"ide_version", "9"}}).Data.at("ide_version"), "9");
}

TEST_F(TelemetryTest, BatchesOf30AndSkippedEmptyTypes) {
  reporter_->summitAsyncReport();
  EXPECT_TRUE(Batches().empty());
  EXPECT_TRUE(testlog::LogCapture::Get().Has("INFO Reported 0/0 events"));

  QueueN(31, "e");
  Report("", "rid", {});
  reporter_->summitAsyncReport();
  auto b = Batches();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].size(), 30u);
  EXPECT_EQ(b[1], std::vector<std::string>{"e30"});
  EXPECT_TRUE(testlog::LogCapture::Get().Has("INFO Reported 32/32 events"));
  EXPECT_EQ(reporter_->Queued(), 0u);
}

TEST_F(TelemetryTest, FailedBatchRetriedOnceInBatchesOf15ThenDropped) {
  std::atomic<int> n{0};
  std::atomic<bool> fail_all{false};
  server_.SetHandler([&](const HttpMessage&) {
    int i = n++;
    if (fail_all || i == 0) return HttpReply{i == 0 ? 201 : 500, "nope", {}, 0};  // 201 is a failure too
    return HttpReply{200, "{}", {}, 0};
  });
  QueueN(40, "a");  // a batch of 30 (fails) and one of 10 (posted)
  reporter_->summitAsyncReport();
  EXPECT_TRUE(testlog::LogCapture::Get().Has("INFO Reported 10/40 events"));
  EXPECT_TRUE(testlog::LogCapture::Get().Has("WARN report failed with code 201: nope"));
  EXPECT_EQ(reporter_->AwaitingRetry(), 30u);

  QueueN(2, "b");
  reporter_->summitAsyncReport();  // retry 30 as 15+15, then the new 2
  auto b = Batches();
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[2].size(), 15u);
  EXPECT_EQ(b[2][0], "a0");
  EXPECT_EQ(b[3].size(), 15u);
  EXPECT_EQ(b[4], (std::vector<std::string>{"b0", "b1"}));
  EXPECT_EQ(reporter_->AwaitingRetry(), 0u);

  // Failing again: the retry happens once, then the events are gone.
  fail_all = true;
  QueueN(3, "c");
  reporter_->summitAsyncReport();
  EXPECT_EQ(reporter_->AwaitingRetry(), 3u);
  reporter_->summitAsyncReport();
  reporter_->summitAsyncReport();
  b = Batches();
  ASSERT_EQ(b.size(), 7u);  // the first post of c, its one retry, nothing more
  EXPECT_EQ(b[5], b[6]);
  EXPECT_EQ(reporter_->AwaitingRetry(), 0u);
}

TEST_F(TelemetryTest, ReportNeverWaitsForAPost) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> first{true};
  server_.SetHandler([&](const HttpMessage&) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return HttpReply{200, "", {}, 0};
  });
  QueueN(1, "slow");
  auto flush = std::async(std::launch::async, [&] { reporter_->summitAsyncReport(); });
  entered.get_future().wait();
  // The flush is inside its post; queueing must still go through.
  auto queued = std::async(std::launch::async, [&] { Report("during", "rid", {}); });
  bool returned = queued.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  flush.get();
  queued.get();
  EXPECT_TRUE(returned);
  EXPECT_EQ(reporter_->Queued(), 1u);
}

TEST_F(TelemetryTest, QueueIsBoundedDroppingTheOldest) {
  reporter_ = Install(5);
  QueueN(8, "q");
  EXPECT_EQ(reporter_->Queued(), 5u);
  EXPECT_EQ(reporter_->Dropped(), 3u);
  reporter_->summitAsyncReport();
  auto b = Batches();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], (std::vector<std::string>{"q3", "q4", "q5", "q6", "q7"}));
  EXPECT_TRUE(testlog::LogCapture::Get().Has("WARN Telemetry queue full, dropped 3 oldest events"));
}

// A thread that has reported goes on reporting to whichever reporter is installed now, or to none.
TEST_F(TelemetryTest, AThreadReportsToTheReporterInstalledNow) {
  Report("first", "rid", {});
  EXPECT_EQ(reporter_->Queued(), 1u);
  auto old = reporter_;
  reporter_ = Install(10);
  Report("second", "rid", {});
  EXPECT_EQ(old->Queued(), 1u);
  EXPECT_EQ(reporter_->Queued(), 1u);
  ResetReporterForTest();
  Report("third", "rid", {});
  EXPECT_TRUE(testlog::LogCapture::Get().Has("WARN Reporter is not initialized, skipping report"));
  EXPECT_EQ(reporter_->Queued(), 1u);
}

TEST_F(TelemetryTest, UninitialisedAndSyncFailures) {
  ResetReporterForTest();
  Report("lost", "", {});
  EXPECT_TRUE(testlog::LogCapture::Get().Has("WARN Reporter is not initialized, skipping report"));

  reporter_ = Install(10);
  server_.SetHandler([](const HttpMessage&) { return HttpReply{500, "down", {}, 0}; });
  auto st = ReportSync("zarn_uninstall", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "report failed with code 500: down");
  EXPECT_TRUE(testlog::LogCapture::Get().Has("WARN Failed to report event \"zarn_uninstall\": report failed with code 500: down"));

  fail_build_ = true;
  st = ReportSync("x", "", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String(), "unable to build statistics request: no route");
}

TEST_F(TelemetryTest, HeartbeatPosts) {
  server_.SetHandler([](const HttpMessage& m) {
    if (m.target == "/api/v1/heartbeat") return HttpReply{200, R"({"ok":1})", {}, 0};
    return HttpReply{503, "busy", {}, 0};
  });
  auto rec = ReportData("zarn_heartbeat", "", {});
  auto body = reporter_->PostHeartbeat(rec);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"ok":1})");
  EXPECT_EQ(nlohmann::json::parse(server_.requests().back().body)["event_type"], "zarn_heartbeat");
  auto tel = reporter_->PostHeartbeatTelemetry(rec);
  ASSERT_FALSE(tel);
  EXPECT_EQ(tel.error().String(), "heartbeat telemetry failed with code 503: busy");
  EXPECT_EQ(server_.requests().back().target, "/telemetry/api/v1/heartbeat");
  fail_build_ = true;
  EXPECT_EQ(reporter_->PostHeartbeat(rec).error().String(), "unable to build heartbeat request: no route");
}

TEST_F(TelemetryTest, HeartbeatTransportFailureIsRequestTimeout) {
  LogReporter::Options o;
  o.client = std::make_shared<Client>(std::chrono::seconds(2), std::make_shared<CurlTransport>(TransportSettings{}));
  o.build = [](const std::string& method, const std::string&, const std::string&) -> base::Result<Request> {
    Request r;
    r.method = method;
    r.url = "http://127.0.0.1:1/api/v1/heartbeat";  // nothing listens on port 1
    return r;
  };
  LogReporter lr(o);
  auto r = lr.PostHeartbeat(ReportData("zarn_heartbeat", "", {}));
  ASSERT_FALSE(r);
  auto [unified, ok] = errors::IsUnifiedError(r.error());
  ASSERT_TRUE(ok);
  EXPECT_EQ(unified->Code, 10408);
  EXPECT_FALSE(testlog::LogCapture::Get().Matching("WARN post heartbeat data failed: ").empty());
}

TEST_F(TelemetryTest, ScheduledFlushEveryThreeMinutes) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  reporter_->StartSchedules(ctx);
  QueueN(2, "t");
  clock->Advance(std::chrono::minutes(2));
  EXPECT_TRUE(Batches().empty());
  clock->Advance(std::chrono::minutes(1));
  ASSERT_TRUE(base::testing::Eventually([&] { return !Batches().empty(); }));
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0], (std::vector<std::string>{"t0", "t1"}));
  cancel();
}

TEST_F(TelemetryTest, TriggerMapExpiresAfter300Seconds) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto& m = GetReportTriggerMap();
  m.Store("old", {"vscode", "1", "VSCode", clock->Now() - std::chrono::seconds(301)});
  m.Store("new", {"vscode", "1", "VSCode", clock->Now() - std::chrono::seconds(299)});
  m.Clean();
  EXPECT_FALSE(m.Load("old"));
  ASSERT_TRUE(m.Load("new"));
  EXPECT_EQ(m.Load("new")->IdeSeries, "VSCode");
}

// Threads that report and end while flushes run: no event is lost, also one that a thread adds between a
// flush taking its queue and the thread ending.
TEST_F(TelemetryTest, ReportFromManyThreadsWhileFlushing) {
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t) ts.emplace_back([&] { QueueN(50, "m"); });
    std::thread flusher([&] {
      for (int i = 0; i < 20; ++i) reporter_->summitAsyncReport();
    });
    for (auto& t : ts) t.join();
    flusher.join();
  }
  reporter_->summitAsyncReport();
  size_t total = 0;
  for (const auto& b : Batches()) total += b.size();
  EXPECT_EQ(total, 4000u);
  EXPECT_EQ(reporter_->Queued(), 0u);
}

// Threads queue into lists of their own; a flush still posts every event once, each thread's events
// in the order it reported them, in batches of 30, and a bound applies to all threads together.
TEST_F(TelemetryTest, ManyThreadsKeepTheirOrderAndTheSharedBound) {
  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) ts.emplace_back([&, t] { QueueN(kEach, "t" + std::to_string(t) + "-"); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(reporter_->Queued(), static_cast<size_t>(kThreads * kEach));
  reporter_->summitAsyncReport();
  std::map<std::string, int> next;  // thread prefix -> the next number expected
  size_t total = 0;
  for (const auto& b : Batches()) {
    EXPECT_LE(b.size(), 30u);
    for (const auto& type : b) {
      const auto dash = type.find('-');
      ASSERT_NE(dash, std::string::npos) << type;
      int& want = next[type.substr(0, dash)];
      EXPECT_EQ(std::stoi(type.substr(dash + 1)), want) << type;
      ++want;
      ++total;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(reporter_->Queued(), 0u);

  reporter_ = Install(5);
  std::thread first([&] { QueueN(3, "a"); });
  first.join();
  std::thread second([&] { QueueN(4, "b"); });
  second.join();
  EXPECT_EQ(reporter_->Queued(), 5u);
  EXPECT_EQ(reporter_->Dropped(), 2u);
  const size_t before = Batches().size();
  reporter_->summitAsyncReport();
  auto b = Batches();
  ASSERT_EQ(b.size(), before + 1);
  EXPECT_EQ(b.back(), (std::vector<std::string>{"a2", "b0", "b1", "b2", "b3"})) << "the oldest of all threads go first";
}

}  // namespace
}  // namespace kemor::core::telemetry
