// The profiler and its collectors against the real process: files, names, the CPU session's priorities,
// stop reasons and callbacks.
#include "profiler-kit/profiler/profiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/task_pool.h"
#include "profiler-kit/collector/collector.h"
#include "profiler-kit/naming/naming.h"
#include "profiler-kit/pprof/profile.h"
#include "profiling_fixtures.h"
#include "support/test_util.h"
#include "../base/test_wait.h"

namespace kemor::profiler_kit::profiler {
namespace {

namespace fs = std::filesystem;
using kemor::base::testing::Eventually;
using testing::CapturedLog;
using testing::RandomKey;
using testing::ReadProfileBytes;

base::TimePoint LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(ProfileNaming, FileNames) {
  const auto t = LocalTime(2025, 1, 31, 14, 23, 5);
  struct Case {
    std::string prefix, collector, ext;
    bool enc;
    std::string want;
  };
  const Case cases[] = {
      {"perf", "cpu", ".pprof", true, "perf_cpu_20250131_142305.pprof.enc"},
      {"perf", "trace", ".out", true, "perf_trace_20250131_142305.out.enc"},
      {"", "cpu", ".pprof", false, "20250131_142305_cpu_20250131_142305.pprof"},
      {"a b/c", "gc", ".out", false, "a-b-c_gc_20250131_142305.out"},
      {"x/../y", "memory", ".pprof", false, "x-y_memory_20250131_142305.pprof"},
  };
  for (const auto& c : cases) EXPECT_EQ(naming::GenerateFileName(c.prefix, c.collector, t, c.ext, c.enc), c.want);
  EXPECT_EQ(options::String(static_cast<options::ProfilePriority>(7)), "Unknown");
}

struct Stopped {
  options::FileMap files;
  std::optional<base::Error> err;
  options::StopReason reason = options::StopReasonNone;
};

class ProfilerTest : public ::testing::Test {
 protected:
  Config Base(bool cpu, bool memory, bool goroutine, bool trace, bool gc) {
    Config c;
    c.Enabled = true;
    c.OutputDir = (dir_.Path() / "out").string();
    c.FilePrefix = "t";
    c.Log = log_.Structured();
    c.EnableCPU = cpu;
    c.EnableMemory = memory;
    c.EnableGoroutine = goroutine;
    c.EnableTrace = trace;
    c.EnableGC = gc;
    c.EncryptionConfig = std::make_shared<crypto::EncryptionConfig>(crypto::EncryptionConfig{true, key_});
    return c;
  }
  options::StopCallback Capture(std::promise<Stopped>& p) {
    return [&p](const options::FileMap& f, const std::optional<base::Error>& e, base::Duration, options::StopReason r) {
      p.set_value({f, e, r});
    };
  }

  kemor::testing::TempDir dir_{"kpf"};
  std::string key_ = RandomKey();
  CapturedLog log_;
};

TEST_F(ProfilerTest, ARunWritesEveryCollectorsFileAndReportsWhyItStopped) {
  auto p = Profiler::NewProfilerWithConfig(Base(true, true, true, true, true));
  EXPECT_EQ(log_.Count("Profiler initialized with encryption enabled"), 1);
  std::promise<Stopped> done;
  ASSERT_TRUE(p->StartWithCallback(std::chrono::milliseconds(300), Capture(done)).has_value());
  EXPECT_TRUE(p->IsRunning());
  auto again = p->Start(std::chrono::seconds(1));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().String(), "profiler is already running");
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Stopped s = f.get();
  EXPECT_EQ(s.reason, options::StopReasonAutoStop);
  EXPECT_FALSE(s.err.has_value());
  ASSERT_EQ(s.files.size(), 5u);
  for (const auto& [name, path] : s.files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::path(path).parent_path(), dir_.Path() / "out");
    EXPECT_TRUE(path.ends_with(name == "trace" || name == "gc" ? ".out.enc" : ".pprof.enc"));
    EXPECT_EQ(kemor::testing::FileMode(path), 0600u);
    auto bytes = ReadProfileBytes(path, key_);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().String();
    if (name == "trace") {
      EXPECT_EQ(bytes->rfind("kemor-trace 1\n", 0), 0u);
    } else if (name == "gc") {
      EXPECT_NE(bytes->find("\"gc_cycles\":0"), std::string::npos) << *bytes;
    } else {
      auto prof = pprof::Decode(*bytes);
      ASSERT_TRUE(prof.has_value()) << prof.error().String();
      EXPECT_FALSE(prof->SampleTypes.empty());
    }
  }
  EXPECT_EQ(kemor::testing::FileMode(dir_.Path() / "out"), 0700u);
  auto list = p->ListFiles();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 5u);
  auto stop = p->Stop();
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().String(), "profiler is not running");
}

TEST_F(ProfilerTest, ManualStopDisableAndRefusals) {
  Config off = Base(false, true, false, false, false);
  off.Enabled = false;
  auto disabled = Profiler::NewProfilerWithConfig(off);
  auto st = disabled->Start(std::chrono::seconds(1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().String(), "profiler is disabled");

  auto p = Profiler::NewProfilerWithConfig(Base(false, true, true, false, false));
  EXPECT_EQ(p->GetStatusJson(), R"({"enabled":true,"running":false,"output_dir":")" + (dir_.Path() / "out").string() +
                                    R"(","collectors":{"memory":{"enabled":true,"running":false},"goroutine":{"enabled":true,"running":false}}})");
  // no duration: only Stop ends it, with reason 1
  std::promise<Stopped> first;
  ASSERT_TRUE(p->StartWithCallback(base::Duration{0}, Capture(first)).has_value());
  EXPECT_NE(p->GetStatusJson().find("\"start_time\""), std::string::npos);
  auto files = p->Stop();
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->size(), 2u);
  EXPECT_EQ(first.get_future().get().reason, options::StopReasonManual);

  // Disable during a run ends it with reason 1 and leaves the profiler disabled
  std::promise<Stopped> second;
  ASSERT_TRUE(p->StartWithCallback(base::Duration{0}, Capture(second)).has_value());
  p->Disable();
  EXPECT_FALSE(p->IsRunning());
  EXPECT_FALSE(p->IsEnabled());
  Stopped s = second.get_future().get();
  EXPECT_EQ(s.reason, options::StopReasonManual);
  EXPECT_EQ(s.files.size(), 2u);
}

TEST_F(ProfilerTest, ACrashingCallbackIsLoggedAndTheProfilerGoesOn) {
  auto p = Profiler::NewProfilerWithConfig(Base(false, true, false, false, false));
  ASSERT_TRUE(p->StartWithCallback(base::Duration{0}, [](auto&&...) { throw std::runtime_error("boom"); }).has_value());
  ASSERT_TRUE(p->Stop().has_value());
  ASSERT_TRUE(Eventually([&] { return log_.Count(common::logging::Level::Error, "onStopCallback panic") == 1; }));
  ASSERT_TRUE(p->Start(base::Duration{0}).has_value());
  EXPECT_TRUE(p->Stop().has_value());
}

TEST_F(ProfilerTest, ListAndCleanupOnlyProfileFiles) {
  auto p = Profiler::NewProfilerWithConfig(Base(false, false, false, false, false));
  auto missing = Profiler::NewProfilerWithConfig([&] {
    Config c = Base(false, false, false, false, false);
    c.OutputDir = (dir_.Path() / "out" / "sub").string();
    return c;
  }());
  fs::remove_all(dir_.Path() / "out" / "sub");
  auto none = missing->ListFiles();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().String().rfind("failed to list profiler files: ", 0), 0u);
  for (const char* name : {"a.pprof", "b.prof", "c.out", "d.enc", "e.txt", "deep/f.pprof"}) dir_.Write(std::string("out/") + name, "x");
  auto list = p->ListFiles();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(p->Cleanup(base::Duration{0}).has_value());
  EXPECT_EQ(kemor::testing::ListDir(dir_.Path() / "out"), (std::vector<std::string>{"deep", "e.txt"}));
  EXPECT_EQ(log_.Count("Cleaned up old profiler files count=5"), 1);
}

// The GC stream samples at start and every period, never at the stop.
TEST_F(ProfilerTest, GcLinesFollowThePeriod) {
  struct Case {
    int runMs;
    size_t lines;
  };
  for (const Case c : {Case{200, 1}, Case{1200, 3}}) {
    SCOPED_TRACE(c.runMs);
    collector::GC gc((dir_.Path() / "gc").string(), true, nullptr, log_.Structured(), std::chrono::milliseconds(500));
    ASSERT_TRUE(gc.Start({"g" + std::to_string(c.runMs), base::Now(), options::ProfilePriority::Normal}).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(c.runMs));
    auto path = gc.Stop();
    ASSERT_TRUE(path.has_value());
    const std::string text = kemor::testing::ReadFile(*path);
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines) << text;
  }
  collector::Memory never((dir_.Path() / "m").string(), true, nullptr, log_.Structured());
  auto st = never.Stop();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().String(), "memory collector is not running");
  collector::Goroutine off((dir_.Path() / "m").string(), false, nullptr, log_.Structured());
  EXPECT_EQ(off.Start({}).error().String(), "goroutine collector is disabled");
}

TEST_F(ProfilerTest, CpuSessionPriorities) {
  auto fileWriter = [&](const std::string& name) {
    auto w = crypto::CreateWriter(std::nullopt, dir_.File(name));
    EXPECT_TRUE(w.has_value());
    return std::shared_ptr<crypto::WriteCloser>(std::move(*w));
  };
  const auto lg = log_.Structured();
  auto stopNone = collector::StopCPUProfile("cpu-collector", lg);
  ASSERT_FALSE(stopNone.has_value());
  EXPECT_EQ(stopNone.error().String(), "no active CPU profiling session");

  auto normal = fileWriter("normal.pprof");
  ASSERT_TRUE(collector::TryStartCPUProfileWithPriority(normal, "cpu-collector", options::ProfilePriority::Normal, "normal.pprof", lg).has_value());
  auto refused = collector::TryStartCPUProfileWithPriority(fileWriter("refused.pprof"), "other", options::ProfilePriority::Normal, "refused.pprof", lg);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().String(),
            "CPU profiling already in use: current[owner=cpu-collector, priority=Normal], requested[owner=other, "
            "priority=Normal] - insufficient priority to preempt");
  auto foreign = collector::StopCPUProfile("other", lg);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().String(), "session owned by cpu-collector, cannot stop by other");

  auto critical = fileWriter("critical.pprof");
  ASSERT_TRUE(collector::TryStartCPUProfileWithPriority(critical, "deep", options::ProfilePriority::Critical, "critical.pprof", lg).has_value());
  EXPECT_EQ(log_.Count(common::logging::Level::Warn, "CPU profiling preempted"), 1);
  EXPECT_EQ(log_.Count("old_owner=\"cpu-collector\""), 1);
  // the preempted file is complete and readable now
  auto old = pprof::Decode(kemor::testing::ReadFile(dir_.File("normal.pprof")));
  ASSERT_TRUE(old.has_value()) << old.error().String();
  EXPECT_EQ(old->SampleTypes.size(), 2u);
  ASSERT_TRUE(collector::StopCPUProfile("deep", lg).has_value());
  (void)critical->Close();
  EXPECT_TRUE(pprof::Decode(kemor::testing::ReadFile(dir_.File("critical.pprof"))).has_value());
}

}  // namespace
}  // namespace kemor::profiler_kit::profiler
