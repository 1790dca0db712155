#include "service/eval/eval.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "agent-graph/log/log.h"
#include "core/telemetry/log_capture.h"
#include "global/global.h"

namespace kemor::service::eval {
namespace {

using testlog::LogCapture;

class EvalLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get().Clear();  // installs the capturing default logger first
    agent_graph::log::SetLogger(common::logging::Default());
    global::DebugMode = true;
  }
  void TearDown() override {
    global::DebugMode = false;
    ::unsetenv("TAVISH_CLIENT_EVALUATION_MODE");
    global::ReloadEnvSwitches();
  }
  static std::vector<std::string> EvalLines() { return LogCapture::Get().Matching("DEBUG [evaluation-log]"); }
  static definition::GeneralStatisticsParams Event(std::string type, std::string rid) {
    definition::GeneralStatisticsParams p;
    p.EventType = std::move(type);
    p.RequestId = std::move(rid);
    p.EventData = {{"lang", "go"}, {"expr_features", "[1,2]"}};
    return p;
  }
};

TEST_F(EvalLogTest, OnlyTheExactSwitchTurnsItOn) {
  struct Case {
    const char* value;
    bool debug;
    size_t lines;
  };
  const std::vector<Case> cases = {{"True", true, 0}, {"1", true, 0}, {"true", false, 0}, {"true", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.debug ? " debug" : ""));
    LogCapture::Get().Clear();
    ::setenv("TAVISH_CLIENT_EVALUATION_MODE", c.value, 1);
    global::ReloadEnvSwitches();
    global::DebugMode = c.debug;
    auto p = Event("code-inline-completion-accept", "r1");
    ProcessGeneralStatisticsParams(base::Background(), &p);
    EXPECT_EQ(EvalLines().size(), c.lines);
  }
}

TEST_F(EvalLogTest, LineCarriesTheDataWithoutFeatures) {
  ::setenv("TAVISH_CLIENT_EVALUATION_MODE", "true", 1);
    global::ReloadEnvSwitches();
  auto p = Event("code-inline-completion-accept", "r1");
  ProcessGeneralStatisticsParams(base::Background(), &p);
  auto lines = EvalLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "DEBUG [evaluation-log][code-inline-completion-accept][r1][";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  auto close = lines[0].find("] ", prefix.size());
  auto ts = lines[0].substr(prefix.size(), close - prefix.size());
  auto data = nlohmann::json::parse(lines[0].substr(close + 2));
  EXPECT_EQ(data["lang"], "go");
  EXPECT_EQ(data["event_type"], "code-inline-completion-accept");
  EXPECT_EQ(data["request_id"], "r1");
  EXPECT_EQ(data["timestamp"], ts);
  EXPECT_FALSE(data.contains("expr_features"));
  EXPECT_EQ(p.EventData.count("expr_features"), 1u);  // the caller's event is left alone
}

TEST_F(EvalLogTest, OtherEventsAndBadParams) {
  ::setenv("TAVISH_CLIENT_EVALUATION_MODE", "true", 1);
    global::ReloadEnvSwitches();
  auto other = Event("chat-free-input", "r2");
  ProcessGeneralStatisticsParams(base::Background(), &other);
  EXPECT_TRUE(EvalLines().empty());
  ProcessGeneralStatisticsParams(base::Background(), nullptr);
  EXPECT_TRUE(LogCapture::Get().Has("ERROR ProcessGeneralStatisticsParams: params is nil"));
  auto noId = Event("code-inline-edit-accept", "");
  ProcessGeneralStatisticsParams(base::Background(), &noId);
  EXPECT_FALSE(LogCapture::Get().Matching("ERROR ProcessGeneralStatisticsParams: requestId is empty, ").empty());
  EXPECT_TRUE(EvalLines().empty());

  std::map<std::string, std::string> data{{"k", "v"}};
  LogNesEvent(base::Background(), "nes-predict", "r3", &data);
  EXPECT_EQ(data["event_type"], "nes-predict");
  EXPECT_EQ(data["request_id"], "r3");
  LogNesEvent(base::Background(), "nes-predict", "r4", nullptr);
  EXPECT_EQ(EvalLines().size(), 2u);
}

}  // namespace
}  // namespace kemor::service::eval
