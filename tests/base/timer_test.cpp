#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/chan.h"
#include "base/duration.h"
#include "base/test_wait.h"

namespace kemor::base {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(clock); }
  void TearDown() override { SetClock(nullptr); }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(TimerTest, AfterFuncRunsOnThePoolWhenDue) {
  std::atomic<int> runs{0};
  std::atomic<bool> on_caller{false};
  auto caller = std::this_thread::get_id();
  auto t = AfterFunc(Background(), 10s, [&] {
    on_caller = std::this_thread::get_id() == caller;
    runs++;
  });
  clock->Advance(9s);
  EXPECT_EQ(runs.load(), 0);
  clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  EXPECT_FALSE(on_caller.load());
  EXPECT_FALSE(t->Stop());  // already fired
  clock->Advance(1h);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(TimerTest, AfterFuncPreventedByStopOrContext) {
  struct Case {
    const char* name;
    bool stop;            // Stop() the handle
    bool cancel_before;   // context already ended when created
    bool cancel_after;    // context ends before the timer is due
  };
  for (const Case& c : {Case{"stop", true, false, false}, Case{"ended context", false, true, false},
                        Case{"context ends first", false, false, true}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithCancel(Background());
    if (c.cancel_before) cancel();
    std::atomic<int> runs{0};
    auto t = AfterFunc(ctx, 1s, [&] { runs++; });
    if (c.stop) {
      EXPECT_TRUE(t->Stop());
    }
    if (c.cancel_after) cancel();
    EXPECT_EQ(clock->PendingTimers(), 0u);  // the clock timer is gone too
    clock->Advance(2s);
    EXPECT_FALSE(t->Stop());
    // A marker timer on the same pool shows the pool had its chance to run anything queued.
    Chan<int> marker(1);
    AfterFunc(Background(), 0s, [&] { marker.TrySend(1); });
    clock->Advance(0s);
    ASSERT_TRUE(Eventually([&] { return marker.Len() == 1; }));
    EXPECT_EQ(runs.load(), 0);
  }
}

TEST_F(TimerTest, TickerRunsEachPeriodUntilStopped) {
  Chan<TimePoint> runs = Chan<TimePoint>::Unbounded();
  auto start = clock->Now();
  auto ticker = Every(Background(), 1min, [&] { runs.TrySend(Now()); });
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(1min);
    ASSERT_TRUE(Eventually([&] { return runs.Len() == 1; })) << i;
    EXPECT_EQ(runs.TryRecv(), std::optional<TimePoint>(start + i * 1min));
  }
  ASSERT_TRUE(clock->WaitForTimers(1));
  ticker->Stop();
  EXPECT_EQ(clock->PendingTimers(), 0u);
  clock->Advance(10min);
  EXPECT_EQ(runs.Len(), 0u);
}

TEST_F(TimerTest, TickerEndsWithContextAndSkipsMissedTicks) {
  auto [ctx, cancel] = WithCancel(Background());
  auto start = clock->Now();
  Chan<int> entered(1);
  Chan<int> release(1);
  std::atomic<int> runs{0};
  std::vector<TimePoint> times;
  auto ticker = Every(ctx, 10s, [&] {
    times.push_back(Now());
    runs++;
    if (runs == 1) {
      entered.TrySend(1);
      (void)release.Recv();  // the first run is slow: 35 s pass meanwhile
    }
  });
  clock->Advance(10s);
  ASSERT_TRUE(entered.Recv());
  clock->Advance(35s);  // now start+45s; no timer is armed while the run lasts
  EXPECT_EQ(clock->PendingTimers(), 0u);
  release.TrySend(1);
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(5s);  // start+50s: the next tick on the original schedule
  ASSERT_TRUE(Eventually([&] { return runs.load() == 2; }));
  ASSERT_TRUE(clock->WaitForTimers(1));
  cancel();
  EXPECT_EQ(clock->PendingTimers(), 0u);
  clock->Advance(1h);
  EXPECT_EQ(runs.load(), 2);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], start + 10s);
  EXPECT_EQ(times[1], start + 50s);
}

TEST_F(TimerTest, WaitForTimerDueFindsOneTimerAmongOthers) {
  const auto start = clock->Now();
  auto heartbeat = clock->AfterFunc(60s, [] {});
  EXPECT_FALSE(clock->WaitForTimerDue(start + 10s, 20ms));  // only the other timer is pending
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    (void)clock->AfterFunc(10s, [] {});
  });
  EXPECT_TRUE(clock->WaitForTimerDue(start + 10s));
  later.join();
  EXPECT_TRUE(clock->WaitForTimerDue(start + 60s, 0ms));
  EXPECT_FALSE(clock->WaitForTimerDue(start + 30s, 0ms));
  heartbeat->Stop();
}

TEST(Duration, FormatsLikeGo) {
  struct Case {
    Duration d;
    const char* want;
  };
  for (const Case& c : {
           Case{0ns, "0s"},
           Case{1ns, "1ns"},
           Case{1100ns, "1.1\u00b5s"},
           Case{2200us, "2.2ms"},
           Case{150ms, "150ms"},
           Case{1500ms, "1.5s"},
           Case{123ms + 2min, "2m0.123s"},
           Case{1h + 250ms, "1h0m0.25s"},
           Case{1h + 2min + 3s, "1h2m3s"},
           Case{-3us, "-3\u00b5s"},
           Case{-90s, "-1m30s"},
       }) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
  }
  EXPECT_EQ(Milliseconds(1999us), 1);
}

TEST_F(TimerTest, SinceUsesTheProcessClock) {
  auto start = Now();
  clock->Advance(90s);
  EXPECT_EQ(Since(start), Duration(90s));
}

}  // namespace
}  // namespace kemor::base
