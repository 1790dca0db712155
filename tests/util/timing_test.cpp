#include "util/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "util/process_values.h"

namespace kemor::util {
namespace {

using namespace std::chrono_literals;

class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock); }
  void TearDown() override {
    base::SetClock(nullptr);
    process::DebugMode = false;
  }
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
};

TEST_F(TimingTest, StopwatchLaps) {
  Stopwatch sw;
  sw.Start("a");
  clock->Advance(1900us);  // 1.9 ms -> 1
  sw.Start("b");           // stops a
  clock->Advance(400us);   // 0.4 ms -> 0
  std::map<std::string, std::string> out;
  sw.Export(out);  // b still running: not exported
  EXPECT_EQ(out, (std::map<std::string, std::string>{{"a", "1"}}));
  sw.Print();
  out.clear();
  sw.Export(out);
  EXPECT_EQ(out, (std::map<std::string, std::string>{{"a", "1"}, {"b", "0"}}));

  sw.Start("a");
  clock->Advance(7ms);
  sw.Stop();
  sw.Stop();  // no lap running: an empty name
  out.clear();
  sw.Export(out);
  EXPECT_EQ(out.at("a"), "7");
  EXPECT_EQ(out.count(""), 1u);
}

TEST_F(TimingTest, TimeRecorderExportAndFormat) {
  TimeRecorder r;
  r.Record("x", 12ms);
  r.RecordExtra({{"x", "hello"}, {"y", "1"}});
  r.CallWrapper("call", [&] { clock->Advance(5ms); });
  Stopwatch sw;
  sw.Start("lap");
  clock->Advance(3ms);
  sw.Stop();
  r.RecordStopwatch(sw);
  EXPECT_EQ(r.Export(), (std::map<std::string, std::string>{{"call", "5"}, {"lap", "3"}, {"x", "hello"}, {"y", "1"}}));
  EXPECT_EQ(r.FormatWithTitle("t"), "[t] call:5 lap:3 x:12");
  process::DebugMode = true;
  EXPECT_EQ(r.FormatWithTitle("t"), "\n==========\nt\n----------\ncall\t5ms\nlap\t3ms\nx\t12ms\n");
}

TEST_F(TimingTest, GoWithTimeout) {
  // Limit 0 returns at once even though the function never ends on its own.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  TimedRun r0 = GoWithTimeout([gate] { gate.wait(); }, 0ms);
  EXPECT_FALSE(r0.err.has_value());
  EXPECT_EQ(r0.elapsed, base::Duration::zero());

  auto slow = std::async(std::launch::async, [gate] { return GoWithTimeout([gate] { gate.wait(); }, 50ms); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(50ms);
  TimedRun r = slow.get();
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->String(), "timeout");
  EXPECT_EQ(Millis(r.elapsed), 50);
  release->set_value();

  TimedRun fast = GoWithTimeout([] {}, 1h);
  EXPECT_FALSE(fast.err.has_value());
  EXPECT_EQ(clock->PendingTimers(), 0u);  // the limit's timer is stopped
}

TEST_F(TimingTest, PoolBoundsConcurrency) {
  GoRoutinePool pool(2);
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  auto task = [&] {
    int now = ++running;
    int prev = maxRunning.load();
    while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {
    }
    gate.wait();
    --running;
    ++done;
  };
  pool.Run(task);
  pool.Run(task);
  EXPECT_EQ(pool.ProcessingCount(), 2);
  auto third = std::async(std::launch::async, [&] { pool.Run(task); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);  // blocked while two run
  open.set_value();
  third.get();
  pool.PoolWait();
  EXPECT_EQ(done.load(), 3);
  EXPECT_LE(maxRunning.load(), 2);
  EXPECT_EQ(pool.ProcessingCount(), 0);

  // A caller that starts its own task takes and gives back a token.
  pool.AddPool(1);
  EXPECT_EQ(pool.ProcessingCount(), 1);
  pool.PoolDone();
  pool.PoolWait();
  EXPECT_EQ(pool.ProcessingCount(), 0);
}

TEST_F(TimingTest, DebounceRunsOnlyTheLast) {
  Debouncer d(3s);
  std::promise<int> ran;
  std::atomic<int> calls{0};
  for (int i = 1; i <= 10; ++i) {
    d.Debounce([i, &ran, &calls] {
      if (calls++ == 0) ran.set_value(i);
    });
    clock->Advance(1s);
  }
  EXPECT_EQ(calls.load(), 0);
  clock->Advance(2s);  // 3 s after the tenth call
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 10);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TimingTest, DestroyedDebouncerCancelsPendingRun) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    Debouncer d(1s);
    d.Debounce([flag] { *flag = true; });
  }
  EXPECT_EQ(clock->PendingTimers(), 0u);
  clock->Advance(2s);
  EXPECT_FALSE(flag->load());
}

TEST(GetTimeAfter, CutsToSeconds) {
  EXPECT_EQ(GetTimeAfter(1700000000999, std::chrono::minutes(1)), 1700000060000);
  EXPECT_EQ(GetTimeAfter(1000, 1500us), 1001);
  EXPECT_EQ(GetTimeAfter(0, 0s), 0);
}

}  // namespace
}  // namespace kemor::util
