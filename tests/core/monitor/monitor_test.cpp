#include "core/monitor/monitor.h"

#include <gtest/gtest.h>

#include "common/remoting/client/test_servers.h"
#include "definition/chat_ask_records.h"
#include "definition/records.h"
#include "core/telemetry/log_capture.h"
#include "core/telemetry/reporter.h"
#include "core/telemetry/reporter_fixture.h"
#include "global/global.h"

namespace kemor::core::monitor {
namespace {

class MonitorTest : public telemetry::ReporterTest {
 protected:
  void SetUp() override {
    telemetry::ReporterTest::SetUp();
    clock_ = std::make_shared<base::FakeClock>();
    base::SetClock(clock_);
  }
  void TearDown() override {
    telemetry::ReporterTest::TearDown();
    base::SetClock(nullptr);
  }

  std::shared_ptr<base::FakeClock> clock_;
};

TEST_F(MonitorTest, SuccessfulCall) {
  base::Context ctx = base::WithValue(base::Background(), definition::kContextKeyIdeConfig,
                                     definition::IdeConfig{"vscode", "vscode-win", "1.9", "2.1.0", "", "", ""});
  ApiMonitorData d;
  d.RequestId = "r1";
  d.Success = true;
  d.Extra = Json{{"n", 1}};
  Report(ctx, "chat/ask", d, clock_->Now() - std::chrono::microseconds(1900));
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_type"], "stable_api_monitor");
  EXPECT_EQ(events[0]["rid"], "r1");
  const auto& e = events[0]["event_data"];
  EXPECT_EQ(e["method"], "chat/ask");
  EXPECT_EQ(e["success"], "true");
  EXPECT_EQ(e["duration"], "1");
  EXPECT_EQ(e["plugin_version"], "2.1.0");
  EXPECT_EQ(e["ide_type"], "vscode-win");
  EXPECT_EQ(e["zarn_version"], global::ZarnVersion);
  EXPECT_EQ(e["extra"], R"({"n":1})");
  EXPECT_FALSE(e.contains("error_code"));
  EXPECT_TRUE(testlog::LogCapture::Get().Matching("ERROR error found by request_monitor").empty());
}

TEST_F(MonitorTest, CrashedHandlerDefaults) {
  Json req = {{"requestId", "r-crash"}};
  auto d = DefaultApiMonitorWithRequestId(base::Background(), "tool/invoke", &req, nullptr, base::Error("ignored"),
                                          std::make_exception_ptr(std::runtime_error("nil map")), "frame1\nframe2");
  EXPECT_FALSE(d.Success);
  ASSERT_TRUE(d.Error);
  EXPECT_EQ(d.Error->Code, 10501);
  ReportNow(base::Background(), "tool/invoke", d, clock_->Now());
  auto logs = testlog::LogCapture::Get().Matching("ERROR error found by request_monitor,digest log is ");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0],
            "ERROR error found by request_monitor,digest log is ApiDigestLogInfo{requestId: r-crash, method: tool/invoke, "
            "isSuccess: false, duration: 0, err: error: code = 10501 message = nil map details = [frame1\nframe2], zarnVersion: " +
                global::ZarnVersion + ", pluginVersion: , ideType: , extra: nil}");
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_data"]["error_code"], "10501");
  EXPECT_EQ(events[0]["event_data"]["error_msg"], "nil map\nframe1\nframe2");
}

TEST_F(MonitorTest, HandlerErrorsAndRequestIds) {
  Json ok = {{"requestId", "abc"}}, num = {{"requestId", 7}}, none = {{"x", 1}}, arr = Json::array({1, 2});
  struct Case {
    const Json* req;
    std::string want;
  };
  const Case cases[] = {{&ok, "abc"}, {&num, ""}, {&none, ""}, {&arr, ""}, {nullptr, ""}};
  for (const auto& c : cases) EXPECT_EQ(RequestIdOf(c.req), c.want);
  EXPECT_TRUE(testlog::LogCapture::Get().WaitFor("ERROR failed to unmarshal params: "));

  auto d = DefaultApiMonitorWithRequestId(base::Background(), "m", &ok, nullptr, base::Error("read timeout"), nullptr, "");
  EXPECT_FALSE(d.Success);
  EXPECT_EQ(d.Error->Code, 10408);
  auto fine = DefaultApiMonitorWithRequestId(base::Background(), "m", &ok, nullptr, std::nullopt, nullptr, "");
  EXPECT_TRUE(fine.Success);
  EXPECT_FALSE(fine.Error);
}

TEST_F(MonitorTest, ChatFinishErrors) {
  definition::ChatFinish record;
  record.requestId = "chat-1";
  record.reason = "model timeout";
  record.statusCode = 500;
  std::any finish = record;
  ReportChatFinishError("chat/finish", base::Background(), &finish);
  std::any wrong = std::string("not a finish");
  ReportChatFinishError("chat/finish", base::Background(), &wrong);
  EXPECT_TRUE(testlog::LogCapture::Get().WaitFor("ERROR Failed to convert param to ChatFinish type, param: "));
  ReportChatFinishError("chat/answer", base::Background(), &finish);  // other methods: nothing
  ReportChatFinishError("chat/finish", base::Background(), nullptr);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0]["event_data"];
  EXPECT_EQ(events[0]["rid"], "chat-1");
  EXPECT_EQ(e["method"], "chat/finish");
  EXPECT_EQ(e["success"], "false");
  EXPECT_EQ(e["duration"], "-1");
  EXPECT_EQ(e["error_code"], "500");
  EXPECT_EQ(e["error_msg"], "model timeout");
}

}  // namespace
}  // namespace kemor::core::monitor
