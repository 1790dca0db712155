#include "core/heartbeat/heartbeat.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

#include "base/test_wait.h"
#include "base/timer.h"
#include "config/local_config.h"
#include "core/experiment/experimental_center.h"
#include "core/heartbeat/tasks.h"
#include "core/telemetry/reporter_fixture.h"
#include "global/global.h"

namespace kemor::core::heartbeat {
namespace {

using testing_servers::HttpMessage;
using testing_servers::HttpReply;
using testlog::LogCapture;

class HeartbeatTest : public telemetry::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    global::ResetIdeInfoForTest();
  }
  void TearDown() override {
    SetFlagClientLister(nullptr);
    SetPromptTemplateCheck(nullptr);
    base::SetClock(nullptr);
    global::ResetIdeInfoForTest();
    ReporterTest::TearDown();
  }
  void Answer(int status, std::string body) {
    server_.SetHandler([status, body](const HttpMessage&) { return HttpReply{status, body, {}, 0}; });
  }
  std::vector<HttpMessage> Posts(const std::string& path) {
    std::vector<HttpMessage> out;
    for (auto& m : server_.requests()) {
      if (m.target == path) out.push_back(m);
    }
    return out;
  }
};

TEST_F(HeartbeatTest, DataCarriesEveryIdeAndSortedTypes) {
  definition::IdeConfig vscode;
  vscode.ideVersion = "1.90.0";
  vscode.pluginVersion = "2.1.0";
  definition::IdeConfig jetbrains;
  jetbrains.ideVersion = "2024.1";
  jetbrains.pluginVersion = "3.0.1";
  global::SetIdeInfo("Visual Studio Code", vscode);
  global::SetIdeInfo("JetBrains", jetbrains);

  auto data = HeartbeatData();
  EXPECT_EQ(data["ide_visual_studio_code_version"], "1.90.0");
  EXPECT_EQ(data["ide_visual_studio_code_plugin_version"], "2.1.0");
  EXPECT_EQ(data["ide_jetbrains_version"], "2024.1");
  EXPECT_EQ(data["ide_jetbrains_plugin_version"], "3.0.1");
  EXPECT_EQ(data["ide_types"], "jetbrains;visual_studio_code");
  EXPECT_EQ(data["host_system"], HostSystem());
  EXPECT_TRUE(data.count("os_version"));
  EXPECT_TRUE(data.count("tag"));
  // no valid process statistics yet
  EXPECT_FALSE(data.count("cur_profiler"));
  for (const auto& [k, v] : util::BuildDeviceInformation()) EXPECT_EQ(data[k], v) << k;
}

TEST_F(HeartbeatTest, NoIdeGivesEmptyTypes) {
  auto data = HeartbeatData();
  EXPECT_EQ(data["ide_types"], "");
  for (const auto& [k, v] : data) EXPECT_FALSE(k.rfind("ide_", 0) == 0 && k != "ide_types") << k;
}

TEST_F(HeartbeatTest, AnswersAndTheirLogLines) {
  struct Case {
    const char* name;
    bool telemetry;
    int status;
    std::string body;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty task list", false, 200, R"({"version":3,"tasks":[]})", {"DEBUG Heartbeat ticks"}},
      {"no tasks key", true, 200, R"({"version":1})", {"DEBUG Heartbeat telemetry ticks"}},
      {"one unknown task", false, 200, R"({"version":1,"tasks":[{"name":"other"}]})", {"DEBUG Heartbeat fetched 1 tasks"}},
      {"two tasks", true, 200, R"({"tasks":[{"name":"a"},{"name":"b"}]})", {"DEBUG Heartbeat telemetry fetched 2 tasks"}},
      {"not json", false, 200, "ok", {"WARN Failed to parse heartbeat response"}},
      {"tasks of the wrong type", true, 200, R"({"tasks":"x"})", {"WARN Failed to parse heartbeat telemetry response"}},
      {"failed post", false, 500, "down", {"WARN Failed to parse heartbeat response"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::Get().Clear();
    Answer(c.status, c.body);
    c.telemetry ? ReportHeartbeatTelemetry() : ReportHeartbeat();
    for (const auto& l : c.lines) EXPECT_TRUE(LogCapture::Get().Has(l)) << l;
    if (c.status != 200) {
      EXPECT_FALSE(LogCapture::Get().Matching("DEBUG Failed to send heartbeat: ").empty());
    }
  }
  auto beats = Posts("/api/v1/heartbeat");
  auto tele = Posts("/telemetry/api/v1/heartbeat");
  EXPECT_EQ(beats.size(), 4u);
  EXPECT_EQ(tele.size(), 3u);
  auto record = nlohmann::json::parse(beats[0].body);
  EXPECT_EQ(record["event_type"], "zarn_heartbeat");
  EXPECT_EQ(record["rid"], "");
  EXPECT_EQ(record["event_data"]["host_system"], HostSystem());
}

TEST_F(HeartbeatTest, WithoutReporterOnlyWarns) {
  telemetry::ResetReporterForTest();
  ReportHeartbeat();
  ReportHeartbeatTelemetry();
  EXPECT_TRUE(LogCapture::Get().Has("WARN Reporter is not initialized, skipping heartbeat report"));
  EXPECT_TRUE(LogCapture::Get().Has("WARN Reporter is not initialized, skipping heartbeat telemetry report"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HeartbeatTest, SchedulesPostOnePeriodAfterStart) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  Answer(200, R"({"tasks":[]})");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  InitHeartbeat(ctx);
  InitHeartbeatTelemetry(ctx);
  EXPECT_EQ(HeartbeatPeriod(), global::IsReleaseVersion() ? base::Duration(std::chrono::minutes(15))
                                                          : base::Duration(std::chrono::minutes(2)));
  clock->Advance(std::chrono::seconds(29));
  clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(base::testing::Eventually([&] { return Posts("/telemetry/api/v1/heartbeat").size() == 1; }));
  EXPECT_TRUE(Posts("/api/v1/heartbeat").empty());
  clock->Advance(HeartbeatPeriod() - std::chrono::seconds(30));
  ASSERT_TRUE(base::testing::Eventually([&] { return Posts("/api/v1/heartbeat").size() == 1; }));
  cancel();
}

// A client of the local server as the heartbeat sees it, recording what it was sent.
struct RecordingClients {
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> sent;  // client id, params
  std::vector<FlagClient> clients;
  bool serverExists = true;

  void Add(const std::string& id, const std::string& series, const std::string& platform) {
    FlagClient c;
    c.Id = id;
    c.Ide.ideSeries = series;
    c.Ide.idePlatform = platform;
    c.Notify = [this, id](const std::string& method, const std::string& params) -> base::Status {
      EXPECT_EQ(method, "textDocument/publishExperimental");
      std::lock_guard lock(mu);
      sent.emplace_back(id, nlohmann::json::parse(params));
      return base::Ok();
    };
    clients.push_back(c);
  }
  FlagClientLister Lister() {
    return [this]() -> std::optional<std::vector<FlagClient>> {
      if (!serverExists) return std::nullopt;
      return clients;
    };
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return sent.size();
  }
  std::vector<std::pair<std::string, nlohmann::json>> Sent() {
    std::lock_guard lock(mu);
    return sent;
  }
};

Task AbFeature(std::map<std::string, std::string> flags) {
  flags["name"] = "ab_feature";
  return flags;
}

TEST_F(HeartbeatTest, AbFeatureSendsChangedFlagsOnce) {
  RecordingClients rc;
  rc.Add("vscode-client", "vscode", "Visual Studio Code");
  SetFlagClientLister(rc.Lister());

  RunTasks({AbFeature({{"vscode.inline.mode", "fast"}, {"common.chat.enabled", "true"}})});
  ASSERT_TRUE(base::testing::Eventually([&] { return rc.Count() == 1; }));
  auto first = rc.Sent()[0];
  EXPECT_EQ(first.first, "vscode-client");
  EXPECT_EQ(first.second["features"]["inline.mode"], "fast");
  EXPECT_EQ(first.second["features"]["chat.enabled"], "true");

  // the same set again changes nothing and sends nothing; a new set is sent after it
  RunTasks({AbFeature({{"vscode.inline.mode", "fast"}, {"common.chat.enabled", "true"}})});
  RunTasks({AbFeature({{"vscode.inline.mode", "slow"}})});
  ASSERT_TRUE(base::testing::Eventually([&] { return rc.Count() >= 2; }));
  auto sent = rc.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].second["features"]["inline.mode"], "slow");
  EXPECT_FALSE(sent[1].second["features"].contains("chat.enabled"));
}

TEST_F(HeartbeatTest, AbFeatureWithoutLocalServerLeavesFlags) {
  RecordingClients rc;
  rc.serverExists = false;
  SetFlagClientLister(rc.Lister());
  experiment::ConfigService().UpdateAll({{"client.marker", "before"}});
  RunTasks({AbFeature({{"client.marker", "after"}})});
  EXPECT_EQ(experiment::ConfigService().GetStringConfigValue("marker", "client", ""), "before");
}

TEST_F(HeartbeatTest, AbFeatureUpdatesStoredFileLimit) {
  RecordingClients rc;
  SetFlagClientLister(rc.Lister());
  RunTasks({AbFeature({{"client.embedding.machine.storage.file.num.limit", "1234"}})});
  {
    auto& c = config::codebaseConfigs();
    std::lock_guard lock(c.Mutex);
    EXPECT_EQ(c.MaxClientStorageFileNum, 1234);
  }
  RunTasks({AbFeature({{"client.other", "1"}})});
  auto& c = config::codebaseConfigs();
  std::lock_guard lock(c.Mutex);
  EXPECT_EQ(c.MaxClientStorageFileNum, 6000);
}

TEST_F(HeartbeatTest, PromptChecksumReachesTheCheck) {
  std::vector<std::string> checked;
  SetPromptTemplateCheck([&](const std::string& sum) { checked.push_back(sum); });
  RunTasks({{{"name", "agent_ab_test"}, {"prompt_checksum", "c1"}},
            {{"name", "agent_ab_test"}},
            {{"name", "other"}, {"prompt_checksum", "c2"}},
            {{"prompt_checksum", "c3"}}});
  EXPECT_EQ(checked, std::vector<std::string>{"c1"});
}

TEST_F(HeartbeatTest, ParseMissionCases) {
  struct Case {
    std::string body;
    bool ok;
    size_t tasks;
  };
  const std::vector<Case> cases = {
      {R"({"version":3,"tasks":[]})", true, 0},
      {R"({"tasks":[{"name":"ab_feature","client.x":"1"}]})", true, 1},
      {R"({"tasks":null})", true, 0},
      {"[]", false, 0},
      {"", false, 0},
      {R"({"tasks":[{"name":1}]})", false, 0},
  };
  for (const auto& c : cases) {
    auto m = ParseMission(c.body);
    EXPECT_EQ(m.has_value(), c.ok) << c.body;
    if (m) {
      EXPECT_EQ(m->tasks.size(), c.tasks) << c.body;
    }
  }
}

}  // namespace
}  // namespace kemor::core::heartbeat
