#include "global/global.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "global/product/branding.h"

namespace kemor::global {
namespace {

TEST(Global, ReleaseVersionRule) {
  struct Case {
    const char* version;
    bool release;
  } cases[] = {{"dev", false}, {"1.0.0.dev", false}, {"1.0", false}, {"", false},
               {"1.2.3.4", false}, {"2.10.0", true}, {"1.2.3", true}};
  for (const auto& c : cases) EXPECT_EQ(IsReleaseVersion(c.version), c.release) << c.version;
}

struct EnvGuard {
  explicit EnvGuard(std::vector<std::pair<const char*, const char*>> vars) : vars_(std::move(vars)) {
    for (auto& [k, v] : vars_) setenv(k, v, 1);
    ReloadEnvSwitches();
  }
  ~EnvGuard() {
    for (auto& [k, v] : vars_) unsetenv(k);
    ReloadEnvSwitches();
    DebugMode = false;
  }
  std::vector<std::pair<const char*, const char*>> vars_;
};

TEST(Global, EvaluationSwitchesNeedDebugModeAndExactText) {
  {
    EnvGuard env({{"TAVISH_CLIENT_EVALUATION_MODE", "true"}, {"EVALUATION_YOLO_MODE", "true"}});
    DebugMode = false;
    EXPECT_FALSE(IsEvaluationMode());
    EXPECT_FALSE(IsYOLOMode());
    DebugMode = true;
    EXPECT_TRUE(IsEvaluationMode());
    EXPECT_TRUE(IsYOLOMode());
    EXPECT_FALSE(IsSubAgentMode());
  }
  {
    EnvGuard env({{"TAVISH_CLIENT_EVALUATION_MODE", "TRUE"}, {"ENABLE_EXPERTS", "TRUE"}, {"EVALUATION_MODEL", "m1"}});
    DebugMode = true;
    EXPECT_FALSE(IsEvaluationMode());
    EXPECT_TRUE(IsEnableExperts());
    EXPECT_EQ(GetEvaluationModel(), std::make_pair(std::string("m1"), true));
  }
  EXPECT_EQ(GetEvaluationModel(), std::make_pair(std::string(), false));
}

TEST(Global, BrandingFillsPlaceholdersInOrder) {
  const auto& b = product::GetBranding();
  EXPECT_EQ(b.GetMessage("server.running", "linux", "x86_64", "12", 42), "Kemor running on linux(x86_64, 12), pid: 42");
  EXPECT_EQ(b.GetMessage("server.running", "linux", "x86_64"), "Kemor running on linux(x86_64, {}), pid: {}");
  EXPECT_EQ(b.GetMessage("home.path", "/h", "surplus"), "Kemor home: /h");
  EXPECT_EQ(b.GetMessage("home.path", true), "Kemor home: true");
  EXPECT_EQ(b.GetMessage("home.path", 1.5), "Kemor home: 1.5");
  EXPECT_EQ(b.GetMessage("no.such.key", 1), "");
  EXPECT_EQ(b.GetMessage("cmd.name"), "kemor");
}

TEST(Global, SharedRegexesMatch) {
  EXPECT_TRUE(RE2::PartialMatch("  foo_1 = 3", IdentifierRegex()));
  EXPECT_FALSE(RE2::PartialMatch("  12 + 3", IdentifierRegex()));
  std::string body;
  EXPECT_TRUE(RE2::PartialMatch("a /* x\ny */ b", MultilineCommentRegex(), &body));
  EXPECT_EQ(body, " x\ny ");
  EXPECT_TRUE(RE2::PartialMatch("x // c", SingleLineCommentRegex()));
  EXPECT_TRUE(RE2::FullMatch(R"("a\"b")", StringLiteralRegex()));
  EXPECT_TRUE(SplitRegex().ok());
}

TEST(Global, WaitForIndexerInitFollowsTheClock) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  SetIndexerFlag("/ws/a", false);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = WaitForIndexerInit("/ws/a") ? 1 : 0; });
  // three seconds pass, then the flag is set
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(clock->WaitForTimers(1));
  SetIndexerFlag("/ws/a", true);
  clock->Advance(std::chrono::seconds(1));
  waiter.join();
  EXPECT_EQ(result, 1);

  std::thread never([&] { result = WaitForIndexerInit("/ws/never") ? 1 : 0; });
  for (int i = 0; i < 61; ++i) {
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(std::chrono::seconds(1));
  }
  never.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(GetIndexerFlag("/ws/unknown"));
  base::SetClock(nullptr);
}

}  // namespace
}  // namespace kemor::global

#include "global/platform.h"

namespace kemor::global {
namespace {

TEST(Platform, UnameNamesMapped) {
  struct Case {
    const char* sys;
    const char* machine;
    Platform want;
  } cases[] = {{"Linux", "x86_64", {"linux", "amd64"}}, {"Linux", "aarch64", {"linux", "arm64"}},
               {"Darwin", "arm64", {"darwin", "arm64"}}, {"Linux", "s390x", {"linux", "s390x"}}};
  for (const auto& c : cases) {
    auto p = MapPlatform(c.sys, c.machine);
    EXPECT_EQ(p.OS, c.want.OS);
    EXPECT_EQ(p.Arch, c.want.Arch);
  }
  EXPECT_FALSE(CurrentPlatform().OS.empty());
}

}  // namespace
}  // namespace kemor::global
