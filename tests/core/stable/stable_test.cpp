#include "core/stable/stable.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "common/remoting/client/test_servers.h"
#include "definition/records.h"
#include "core/telemetry/current_user.h"
#include "core/telemetry/log_capture.h"
#include "core/telemetry/reporter.h"
#include "core/telemetry/reporter_fixture.h"
#include "core/errors/errors.h"
#include "global/global.h"

namespace kemor::core::stable {
namespace {

// The process reporter posts to a loopback server; the test reads back the "monitor" events.
class StableTest : public telemetry::ReporterTest {
 protected:
  void TearDown() override {
    telemetry::ReporterTest::TearDown();
    telemetry::SetCurrentUserProvider(nullptr);
  }
};

TEST_F(StableTest, NormalReturnLogsAndReportsNothing) {
  std::atomic<bool> ran{false};
  std::promise<void> released;
  {
    // fires when the launcher lets go of the task, after anything it would log for it
    std::shared_ptr<void> guard(nullptr, [&](void*) { released.set_value(); });
    GoSafe(base::Background(), [&ran, guard] { ran = true; }, SceneCodebase);
  }
  released.get_future().wait();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(testlog::LogCapture::Get().Matching("ERROR recover from crash.").empty());
  EXPECT_TRUE(Events(0).empty());
}

TEST_F(StableTest, CrashIsLoggedAndReportedAndTheProcessGoesOn) {
  telemetry::SetCurrentUserProvider([] {
    telemetry::CurrentUser user;
    user.Uid = "u-42";
    return std::optional(user);
  });
  base::Context ctx = base::WithValue(base::Background(), definition::kContextKeyIdeConfig,
                                     definition::IdeConfig{"vscode", "vscode", "1.9", "2.0", "", "", ""});

  struct Case {
    std::string scene;
    std::vector<std::string> details;
    std::function<void()> crash;
    std::string err;
  };
  const Case cases[] = {
      {"wiki", {}, [] { throw std::runtime_error("boom"); }, "boom"},
      {"codebase", {"a"}, [] { throw 42; }, "42"},
      {"meta_indexer_on_file_save", {"x", "y"}, [] { throw std::string("text crash"); }, "text crash"},
  };
  for (const auto& c : cases) {
    testlog::LogCapture::Get().Clear();
    GoSafe(ctx, c.crash, c.scene, c.details);
    ASSERT_TRUE(testlog::LogCapture::Get().WaitFor("ERROR recover from crash. scene: " + c.scene)) << c.scene;
    auto line = testlog::LogCapture::Get().Matching("ERROR recover from crash.")[0];
    EXPECT_EQ(line.rfind("ERROR recover from crash. scene: " + c.scene + ", err: " + c.err + ", stack: ", 0), 0u) << line;
  }
  auto events = Events(3);
  ASSERT_EQ(events.size(), 3u);
  std::map<std::string, nlohmann::json> by_key;
  for (const auto& e : events) {
    EXPECT_EQ(e["event_type"], "monitor");
    EXPECT_EQ(e["rid"].get<std::string>().size(), 36u);
    by_key[e["event_data"]["errorKey"].get<std::string>()] = e["event_data"];
  }
  ASSERT_TRUE(by_key.contains("general-panic-wiki"));
  const auto& wiki = by_key["general-panic-wiki"];
  EXPECT_FALSE(wiki.contains("details"));
  EXPECT_EQ(wiki["userId"], "u-42");
  EXPECT_EQ(wiki["zarnVersion"], global::ZarnVersion);
  EXPECT_EQ(wiki["ideInfo"], R"({"ideSeries":"vscode","idePlatform":"vscode","ideVersion":"1.9","pluginVersion":"2.0"})");
  auto extra = nlohmann::json::parse(wiki["extraInfo"].get<std::string>());
  EXPECT_FALSE(extra["stack"].get<std::string>().empty());
  EXPECT_LE(extra["stack"].get<std::string>().size(), kMaxStackBytes);
  auto arch = nlohmann::json::parse(extra["archInfo"].get<std::string>());
  EXPECT_TRUE(arch.contains("platform"));
  EXPECT_TRUE(arch.contains("osVersion"));
  EXPECT_EQ(by_key["general-panic-codebase"]["details"], R"(["a"])");
  EXPECT_EQ(by_key["general-panic-meta_indexer_on_file_save"]["details"], R"(["x","y"])");
}

TEST_F(StableTest, ReportWithoutContextValues) {
  RecoverThenReportWithStack(base::Background(), "system", std::make_exception_ptr(std::logic_error("bad")), {},
                             std::string(10000, 's'));
  auto line = testlog::LogCapture::Get().Matching("ERROR recover from crash. scene: system, err: bad, stack: ");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].size(), std::string("ERROR recover from crash. scene: system, err: bad, stack: ").size() + 4096);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_data"]["ideInfo"], "null");
  EXPECT_EQ(events[0]["event_data"]["userId"], "");
  EXPECT_EQ(nlohmann::json::parse(events[0]["event_data"]["extraInfo"].get<std::string>())["stack"].get<std::string>(),
            std::string(4096, 's'));
}

TEST_F(StableTest, CrashWithoutReporterIsStillLogged) {
  telemetry::ResetReporterForTest();
  GoSafe(base::Background(), [] { throw std::runtime_error("early"); }, SceneBootstrap);
  EXPECT_TRUE(testlog::LogCapture::Get().WaitFor("ERROR recover from crash. scene: bootstrap, err: early"));
  EXPECT_TRUE(testlog::LogCapture::Get().WaitFor("WARN Reporter is not initialized, skipping report"));
}

TEST(CauseType, Classification) {
  struct Case {
    std::optional<base::Error> err;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "unknown"},
      {base::Error("diff apply error, message: patch_failed: bad hunk"), "diff_apply_error:patch_failed"},
      {base::Error("diff apply error, message:   spaced  "), "diff_apply_error:spaced"},
      {base::Error("diff apply error without detail"), "unknown"},
      {base::Error("request timeout"), "timeout"},
      {base::Error::WithPayload(errors::TimeoutError{"slow", 1}, "slow"), "timeout"},
      {base::Error("boom").Wrap("call failed"), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAgentErrorCauseType(c.err), c.want) << (c.err ? c.err->String() : "none");
}

TEST_F(StableTest, CommonErrorReport) {
  ReportCommonError(base::Background(), "chat-timeout-error", "req-1", std::nullopt);
  ReportCommonError(base::Background(), "diff-apply-error", "req-2", base::Error("diff apply error, message: x: y"),
                    {{"file", "\"a.go\""}, {"lines", "12"}, {"note", "not json"}});
  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  std::map<std::string, nlohmann::json> by_rid;
  for (const auto& e : events) by_rid[e["rid"].get<std::string>()] = e["event_data"];
  const auto& a = by_rid["req-1"];
  EXPECT_EQ(a["requestId"], "req-1");
  EXPECT_EQ(a["errorKey"], "chat-timeout-error");
  EXPECT_EQ(a["causeType"], "unknown");
  auto ea = nlohmann::json::parse(a["extraInfo"].get<std::string>());
  EXPECT_EQ(ea["errorMessage"], "");
  EXPECT_TRUE(ea.contains("archInfo"));
  const auto& b = by_rid["req-2"];
  EXPECT_EQ(b["causeType"], "diff_apply_error:x");
  auto eb = nlohmann::json::parse(b["extraInfo"].get<std::string>());
  EXPECT_EQ(eb["file"], "a.go");
  EXPECT_EQ(eb["lines"], 12);
  EXPECT_EQ(eb["note"], "not json");
  EXPECT_EQ(eb["errorMessage"], "diff apply error, message: x: y");
}

}  // namespace
}  // namespace kemor::core::stable
