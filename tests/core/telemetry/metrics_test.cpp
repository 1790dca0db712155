#include "core/telemetry/metrics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "base/test_wait.h"
#include "core/experiment/experimental_center.h"
#include "core/experiment/util_flags.h"
#include "core/telemetry/reporter_fixture.h"
#include "global/global.h"
#include "support/test_util.h"
#include "util/flags.h"
#include "util/sysinfo.h"

namespace kemor::core::telemetry {
namespace {

using definition::WorkingSpaceFileVO;

class MetricsTest : public ReporterTest {
 protected:
  void TearDown() override {
    ReporterTest::TearDown();
    util::SetFlagSource(nullptr);
    experiment::ConfigService().UpdateAll({});
    global::ZarnConfig.AllowReportUsage = true;
    base::SetClock(nullptr);
  }
  // Events of one type among everything posted so far (after waiting for n queued).
  std::vector<nlohmann::json> EventsOf(const std::string& type, size_t n) { return Only(type, Events(n)); }
  static std::vector<nlohmann::json> Only(const std::string& type, const std::vector<nlohmann::json>& events) {
    std::vector<nlohmann::json> out;
    for (auto& e : events) {
      if (e["event_type"] == type) out.push_back(e);
    }
    return out;
  }
};

WorkingSpaceFileVO File(std::string id, std::string before, std::string after, std::string mode = "", std::string status = "") {
  WorkingSpaceFileVO f;
  f.fileId = std::move(id);
  f.beforeContent = std::move(before);
  f.afterContent = std::move(after);
  f.mode = std::move(mode);
  f.status = std::move(status);
  return f;
}

TEST_F(MetricsTest, CompactMetricsData) {
  struct Case {
    const char* name;
    CompactMetrics m;
    EventData want;
    std::vector<std::string> absent;
  };
  CompactMetrics grew;
  grew.TokensBefore = 1000;
  grew.TokensAfter = 1200;
  grew.CompressRatio = 0.5;
  grew.CompactDuration = std::chrono::microseconds(2500900);
  CompactMetrics async = grew;
  async.IsSuccess = true;
  async.IsAsync = true;
  async.TokensAfter = 400;
  async.CompressRatio = 1.0 / 3;
  async.AsyncWaitDuration = std::chrono::microseconds(1900);
  const std::vector<Case> cases = {
      {"more tokens after", grew,
       {{"tokens_saved", "0"}, {"compress_ratio", "0.5000"}, {"status", "failed"}, {"is_async", "false"}, {"compact_duration", "2500"}},
       {"async_wait_duration"}},
      {"async", async,
       {{"tokens_saved", "600"}, {"compress_ratio", "0.3333"}, {"status", "success"}, {"is_async", "true"}, {"async_wait_duration", "1"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = CompactMetricsData(c.m);
    for (const auto& [k, v] : c.want) EXPECT_EQ(d[k], v) << k;
    for (const auto& k : c.absent) EXPECT_FALSE(d.count(k)) << k;
  }
}

TEST_F(MetricsTest, CompactEventsAreQueued) {
  CompactMetrics m;
  m.RequestId = "r1";
  m.SessionId = "s1";
  ReportCompactMetrics(m);
  CompactToolCallMetrics t;
  t.RequestId = "r2";
  t.ToolCallCountAfterCompact = 7;
  t.Mode = "agent";
  ReportCompactToolCallMetrics(t);
  auto all = Events(2);
  auto compact = Only("agent-context-compact", all);
  ASSERT_EQ(compact.size(), 1u);
  EXPECT_EQ(compact[0]["rid"], "r1");
  EXPECT_EQ(compact[0]["event_data"]["session_id"], "s1");
  auto calls = Only("agent-compact-tool-call", all);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["rid"], "r2");
  EXPECT_EQ(calls[0]["event_data"]["tool_call_count_after_compact"], "7");
  EXPECT_EQ(calls[0]["event_data"]["mode"], "agent");
}

TEST_F(MetricsTest, NormalizeLine) {
  EXPECT_EQ(NormalizeLine("  int a = 1;\r\n"), "inta=1;");
  EXPECT_EQ(NormalizeLine("\tfoo (x)\f"), "foo(x)");
  EXPECT_EQ(NormalizeLine(" \t \r"), "");
  EXPECT_EQ(LineHash(""), 14695981039346656037ull);
  EXPECT_EQ(LineHash("a"), 0xaf63dc4c8601ec8cull);  // FNV-1a of "a"
}

TEST_F(MetricsTest, CollectingChangedFiles) {
  struct Case {
    const char* name;
    std::vector<WorkingSpaceFileVO> records;
    std::vector<std::pair<std::string, std::string>> want;  // before, after per collected file
  };
  const std::vector<Case> cases = {
      {"delete only", {File("/a", "x\n", "")}, {}},
      {"mode delete in any case", {File("/a", "x\n", "y\n", "delete")}, {}},
      {"status deleted in any case", {File("/a", "x\n", "y\n", "", "Deleted")}, {}},
      {"no file id", {File("", "x\n", "y\n")}, {}},
      {"new file", {File("/a", "", "y\n")}, {{"", "y\n"}}},
      {"first before, last after", {File("/a", "v1\n", "v2\n"), File("/a", "v2\n", "v3\n")}, {{"v1\n", "v3\n"}}},
      {"empty before filled by a later record", {File("/a", "", "v2\n"), File("/a", "v1\n", "v3\n")}, {{"v1\n", "v3\n"}}},
      {"two files in order", {File("/b", "1\n", "2\n"), File("/a", "3\n", "4\n")}, {{"1\n", "2\n"}, {"3\n", "4\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = calcFileChanged(c.records);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].beforeContent, c.want[i].first);
      EXPECT_EQ(got[i].afterContent, c.want[i].second);
    }
  }
}

TEST_F(MetricsTest, EmptyBeforeKeptWhileFlagOff) {
  experiment::InstallUtilFlagSource();
  experiment::ConfigService().UpdateAll({{"client.agent.code.remain.non.empty.content", "false"}});
  auto got = calcFileChanged({File("/a", "", "v2\n"), File("/a", "v1\n", "v3\n")});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].beforeContent, "");
  EXPECT_EQ(got[0].afterContent, "v3\n");
}

TEST_F(MetricsTest, MovedAndReindentedLinesAreNotChanges) {
  auto got = calcFileChanged({File("/a", "keep\nint x;\nold\nmoved\n", "moved\nkeep\n    int x;\nnew\n")});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].realAddLineHash, std::set<uint64_t>{LineHash("new")});
  EXPECT_EQ(got[0].realDelLineHash, std::set<uint64_t>{LineHash("old")});
}

TEST_F(MetricsTest, RemainRateMeasuredAtFourTimes) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  kemor::testing::TempDir dir("remain");
  auto kept = dir.Write("kept.go", "a\nadded1\nadded2\n");
  auto gone = dir.Write("gone.go", "x\n");
  ReportCodeChangeRemainRate("s1", "set1",
                             {File(kept, "a\nremoved\n", "a\nadded1\nadded2\n"), File(gone, "old\n", "new\n")});
  ASSERT_TRUE(clock->WaitForTimers(4));

  std::filesystem::remove(gone);
  clock->Advance(std::chrono::minutes(1));
  auto first = EventsOf("chat-ai-developer-code-change-line-remain-rate", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["rid"], "set1");
  auto d = first[0]["event_data"];
  EXPECT_EQ(d["session_id"], "s1");
  EXPECT_EQ(d["request_id"], "set1");
  EXPECT_EQ(d["request_set_id"], "set1");
  EXPECT_EQ(d["chat_record_id"], "set1");
  EXPECT_EQ(d["total_line_count"], "5");  // 2 added + 1 removed, and the gone file's 1 + 1
  EXPECT_EQ(d["remain_add_line_count"], "2");
  EXPECT_EQ(d["remain_del_line_count"], "1");
  EXPECT_EQ(d["after_duration"], "1min");

  // the user takes one added line out and puts the removed one back
  dir.Write("kept.go", "a\nadded1\n  removed\n");
  clock->Advance(std::chrono::minutes(29));
  ASSERT_TRUE(base::testing::Eventually([&] { return reporter_->Queued() >= 3; }));
  reporter_->summitAsyncReport();
  std::vector<std::string> durations;
  for (const auto& m : server_.requests()) {
    for (const auto& e : nlohmann::json::parse(m.body)) {
      auto ed = e["event_data"];
      durations.push_back(ed["after_duration"]);
      if (ed["after_duration"] != "1min") {
        EXPECT_EQ(ed["remain_add_line_count"], "1");
        EXPECT_EQ(ed["remain_del_line_count"], "0");
      }
    }
  }
  std::sort(durations.begin(), durations.end());
  EXPECT_EQ(durations, (std::vector<std::string>{"15min", "1min", "30min", "5min"}));
}

TEST_F(MetricsTest, DeleteOnlyTurnSchedulesNothing) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  size_t before = clock->PendingTimers();
  ReportCodeChangeRemainRate("s1", "set1", {File("/a", "x\n", ""), File("/b", "y\n", "z\n", "DELETE")});
  EXPECT_EQ(clock->PendingTimers(), before);
}

TEST_F(MetricsTest, LoginData) {
  auto device = util::BuildDeviceInformation();
  auto plain = LoginData("device_token", std::nullopt);
  EXPECT_EQ(plain.size(), device.size() + 1);
  EXPECT_EQ(plain["login_type"], "device_token");
  EXPECT_FALSE(plain.count("ide_type"));

  definition::IdeConfig ide;
  ide.idePlatform = "JetBrains";
  ide.ideVersion = "2024.1";
  ide.pluginVersion = "3.0";
  ide.ideSeries = "IntelliJ";
  auto full = LoginData("web", ide);
  EXPECT_EQ(full["ide_type"], "JetBrains");
  EXPECT_EQ(full["ide_version"], "2024.1");
  EXPECT_EQ(full["plugin_version"], "3.0");
  EXPECT_EQ(full["ide_series"], "IntelliJ");

  ReportLogin(base::Background(), "device_token", std::nullopt);
  auto events = EventsOf("zarn_login_event", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["rid"].get<std::string>().size(), 36u);
  EXPECT_FALSE(testlog::LogCapture::Get().Matching("DEBUG post login event. requestId: ").empty());
}

TEST_F(MetricsTest, RemoteRagStatisticsTakeAndReset) {
  reportRemoteRagCompletionStats();  // starts from zero whatever ran before
  global::ZarnConfig.AllowReportUsage = false;
  RemoteRagCompletionStatInc({1, 2, 3, 4, 5});
  reportRemoteRagCompletionStats();  // not allowed: nothing sent, counters kept
  global::ZarnConfig.AllowReportUsage = true;
  RemoteRagCompletionStatInc({10, 20, 30, 40, 50});
  reportRemoteRagCompletionStats();
  reportRemoteRagCompletionStats();
  auto events = EventsOf("zarn_remote_rag_completion_statistics", 3);
  ASSERT_EQ(events.size(), 3u);
  auto d = events[1]["event_data"];
  EXPECT_EQ(d["event"], "11");
  EXPECT_EQ(d["cache_hit"], "22");
  EXPECT_EQ(d["request"], "33");
  EXPECT_EQ(d["request_valid"], "44");
  EXPECT_EQ(d["request_success"], "55");
  EXPECT_EQ(events[2]["event_data"]["event"], "0");
}

TEST_F(MetricsTest, HourlyStatisticsSchedule) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  InitCompletion(ctx);
  clock->Advance(std::chrono::minutes(59));
  EXPECT_EQ(reporter_->Queued(), 0u);
  clock->Advance(std::chrono::minutes(1));
  EXPECT_EQ(EventsOf("zarn_remote_rag_completion_statistics", 1).size(), 1u);
  cancel();
}

}  // namespace
}  // namespace kemor::core::telemetry
