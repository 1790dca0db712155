// The deep-profiling trigger with a real profiler, injected samples and a fake clock: the threshold
// table, one profile per hot episode, the lock through the cool-down, and a failed start.
#include "common/profiling/trigger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../../base/test_wait.h"
#include "../../profiler-kit/profiling_fixtures.h"
#include "profiler-kit/callback/callback.h"
#include "profiler-kit/profiler/profiler.h"
#include "support/test_util.h"

namespace kemor::common::profiling {
namespace {

namespace fs = std::filesystem;
namespace kit = profiler_kit;
using base::testing::Eventually;
using kit::testing::CapturedLog;
using Level = logging::Level;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;
const ThresholdConfig kThresholds{50, 400, 200 * kMiB, 2 * kGiB};

ProfileInfo Calm() {
  ProfileInfo p;
  p.Pid = 1;
  p.CpuCores = 8;
  p.CpuPercent = 10;
  p.SystemCpuPercent = 100;
  p.MemRss = 100 * kMiB;
  p.MemTotalAvailable = 8 * kGiB;
  return p;
}

class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock_); }
  void TearDown() override { base::SetClock(nullptr); }

  Options Opts(std::shared_ptr<DeepProfiler> p, bool enabled = true, base::Duration cooldown = std::chrono::seconds(300)) {
    Options o;
    WithLogger(log_.Sugared())(o);
    WithEnabledDeepProfiling(enabled)(o);
    WithThresholdConfig(kThresholds)(o);
    if (p) WithDeepProfiler(p)(o);
    WithDeepProfilingCooldown(cooldown)(o);
    WithDeepProfilerCallback(kit::callback::Chain(
        {kit::callback::AnalyzePerformanceOnStop({key_, log_.Structured(), 10, "", "", false}), kit::callback::CleanFiles,
         [this](const kit::options::FileMap& f, const std::optional<base::Error>&, base::Duration, kit::options::StopReason) {
           std::lock_guard lock(mu_);
           files_ = f;
           ++callbacks_;
         }}))(o);
    return o;
  }
  std::shared_ptr<kit::profiler::Profiler> RealProfiler(bool enabled) {
    kit::profiler::Config c;
    c.Enabled = enabled;
    c.OutputDir = dir_.File("performance");
    c.FilePrefix = "perf";
    c.EnableTrace = c.EnableGC = false;
    c.Log = log_.Structured();
    c.EncryptionConfig = std::make_shared<kit::crypto::EncryptionConfig>(kit::crypto::EncryptionConfig{true, key_});
    return kit::profiler::Profiler::NewProfilerWithConfig(c);
  }
  void PublishAndWait(Trigger& t, const ProfileInfo& p) {
    const uint64_t before = t.Evaluated();
    t.Publish(p);
    ASSERT_TRUE(Eventually([&] { return t.Evaluated() == before + 1; }));
  }
  int Callbacks() {
    std::lock_guard lock(mu_);
    return callbacks_;
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  kemor::testing::TempDir dir_{"ktr"};
  std::string key_ = kit::testing::RandomKey();
  CapturedLog log_;
  std::mutex mu_;
  kit::options::FileMap files_;
  int callbacks_ = 0;
};

TEST_F(TriggerTest, ThresholdTable) {
  struct Case {
    const char* name;
    std::function<void(ProfileInfo&)> change;
    Level level;
    std::string line;
  };
  const Case cases[] = {
      {"process CPU equal to its threshold", [](ProfileInfo& p) { p.CpuPercent = 50; }, Level::Debug,
       "Threshold not met: ProcessCPU=50.00% (threshold: 50.00%), SystemCPU=100.00% (safe threshold: 400.00%), ProcessMem=100.00MB "
       "(threshold: 200.00MB), SystemMemAvailable=8192.00MB (safe threshold: 2048.00MB)"},
      {"available memory equal to the safe limit", [](ProfileInfo& p) { p.CpuPercent = 90, p.MemTotalAvailable = 2 * kGiB; },
       Level::Debug, "Skipping deep profiling: SystemMemAvailable=2048.00MB <= 2048.00MB (safe threshold)"},
      {"host CPU equal to the safe limit", [](ProfileInfo& p) { p.CpuPercent = 90, p.SystemCpuPercent = 400; }, Level::Debug,
       "Skipping deep profiling: SystemCPU=400.00% >= 400.00% (safe threshold)"},
      {"no profiler", [](ProfileInfo& p) { p.CpuPercent = 90; }, Level::Info,
       "Threshold met (CPU): CPU: ProcessCPU=90.00% > 50.00%, SystemCPU=100.00% < 400.00%, triggering deep profiling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trigger t(Opts(nullptr));
    ProfileInfo p = Calm();
    c.change(p);
    const int before = log_.Count(c.level, c.line);
    PublishAndWait(t, p);
    EXPECT_EQ(log_.Count(c.level, c.line), before + 1) << log_.All();
    EXPECT_FALSE(t.Held());
  }
  EXPECT_EQ(log_.Count(Level::Debug, "Deep profiler not set, skipping deep profiling"), 1);

  // off: samples are not even queued
  Trigger off(Opts(nullptr, false));
  off.Publish(Calm());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(off.Evaluated(), 0u);
}

TEST_F(TriggerTest, OneProfilePerHotEpisodeThenTheCoolDown) {
  auto profiler = RealProfiler(true);
  Trigger t(Opts(AsDeepProfiler(profiler)));
  ProfileInfo hot = Calm();
  hot.CpuPercent = 90;
  hot.MemRss = 300 * kMiB;
  const base::TimePoint start = clock_->Now();
  PublishAndWait(t, hot);
  EXPECT_EQ(log_.Count(Level::Info,
                       "Threshold met (CPU,Memory): CPU: ProcessCPU=90.00% > 50.00%, SystemCPU=100.00% < 400.00%; Memory: "
                       "ProcessMem=300.00MB > 200.00MB, SystemMemAvailable=8192.00MB > 2048.00MB, triggering deep profiling"),
            1)
      << log_.All();
  EXPECT_TRUE(t.Held());
  EXPECT_TRUE(profiler->IsRunning());
  PublishAndWait(t, hot);
  EXPECT_EQ(log_.Count(Level::Warn, "deep profiling is running, skip this one"), 1);

  // the one-second profile ends on the clock; the callback analyses, then deletes the files
  ASSERT_TRUE(clock_->WaitForTimerDue(start + std::chrono::seconds(1)));
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Eventually([&] { return Callbacks() == 1; }));
  for (const char* type : {"cpu", "memory", "goroutine"}) {
    EXPECT_EQ(log_.Count(Level::Info, std::string("performance ") + type + ", result: ==="), 1) << type << "\n" << log_.All();
  }
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(files_.size(), 3u);
    for (const auto& [name, path] : files_) EXPECT_FALSE(fs::exists(path)) << name;
  }
  // held through the cool-down, free after it
  ASSERT_TRUE(clock_->WaitForTimerDue(start + std::chrono::seconds(301)));
  EXPECT_TRUE(t.Held());
  clock_->Advance(std::chrono::seconds(299));
  EXPECT_TRUE(t.Held());
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Eventually([&] { return !t.Held(); }));
  EXPECT_EQ(log_.Count(Level::Debug, "Lock released after cooldown period"), 1);
  EXPECT_EQ(log_.Count(Level::Debug, "Starting cooldown period: 5m0s"), 1);
}

TEST_F(TriggerTest, AFailedStartStillCostsTheCoolDown) {
  // a cool-down option of 0 keeps the 300 s default
  Trigger t(Opts(AsDeepProfiler(RealProfiler(false)), true, base::Duration{0}));
  ProfileInfo hot = Calm();
  hot.CpuPercent = 90;
  const base::TimePoint start = clock_->Now();
  PublishAndWait(t, hot);
  EXPECT_EQ(log_.Count(Level::Error, "Failed to trigger deep profiling: profiler is disabled"), 1) << log_.All();
  EXPECT_TRUE(t.Held());
  PublishAndWait(t, hot);
  EXPECT_EQ(log_.Count(Level::Warn, "deep profiling is running, skip this one"), 1);
  ASSERT_TRUE(clock_->WaitForTimerDue(start + std::chrono::seconds(300)));
  clock_->Advance(std::chrono::seconds(300));
  ASSERT_TRUE(Eventually([&] { return !t.Held(); }));
  EXPECT_EQ(log_.Count(Level::Debug, "Deep profiling start failed, starting cooldown period: 5m0s"), 1);
  EXPECT_EQ(Callbacks(), 0);
}

TEST_F(TriggerTest, TheCoolDownFollowsACallbackThatFails) {
  auto profiler = RealProfiler(true);
  Options o = Opts(AsDeepProfiler(profiler));
  WithDeepProfilerCallback([](auto&&...) { throw std::runtime_error("analysis broke"); })(o);
  Trigger t(o);
  ProfileInfo hot = Calm();
  hot.CpuPercent = 90;
  const base::TimePoint start = clock_->Now();
  PublishAndWait(t, hot);
  ASSERT_TRUE(clock_->WaitForTimerDue(start + std::chrono::seconds(1)));
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Eventually([&] { return log_.Count(Level::Error, "onStopCallback panic") == 1; }));
  ASSERT_TRUE(clock_->WaitForTimerDue(start + std::chrono::seconds(301)));
  clock_->Advance(std::chrono::seconds(300));
  ASSERT_TRUE(Eventually([&] { return !t.Held(); }));
}

}  // namespace
}  // namespace kemor::common::profiling
