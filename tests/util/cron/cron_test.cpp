#include "util/cron/cron.h"

#include "base/test_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace kemor::util::cron {
namespace {

using namespace std::chrono_literals;
using base::TimePoint;

// A local wall-clock time, whatever the machine's zone.
TimePoint Local(int y, int mo, int d, int h, int mi, int s = 0) {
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

TEST(CronParse, RejectsMalformedSchedules) {
  for (const char* expr : {"", "* * * *", "* * * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *",
                           "* * * * 8", "5-1 * * * *", "*/0 * * * *", "a * * * *", "1,,2 * * * *", "@every",
                           "@every x", "@every 5", "@every 5y", "@bogus"}) {
    EXPECT_FALSE(Parse(expr).has_value()) << expr;
  }
}

TEST(CronParse, Durations) {
  struct Case {
    const char* text;
    base::Duration want;
  } cases[] = {{"0", 0s}, {"90s", 90s}, {"1h30m", 90min}, {"1.5s", 1500ms}, {"250ms", 250ms}, {"-2m", -2min},
               {"3us", 3us}, {"1h0m0.25s", 1h + 250ms}};
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(*d, c.want) << c.text;
  }
  for (const char* bad : {"", "s", "1", "1x", "1.s.", "--1s"}) EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
}

TEST(CronSchedule, NextActivationInLocalTime) {
  const TimePoint from = Local(2026, 6, 10, 2, 30);  // a Wednesday
  struct Case {
    const char* expr;
    TimePoint want;
  } cases[] = {
      {"0 */3 * * *", Local(2026, 6, 10, 3, 0)},
      {"0 2 * * *", Local(2026, 6, 11, 2, 0)},
      {"30 2 * * *", Local(2026, 6, 11, 2, 30)},  // strictly after
      {"*/15 * * * *", Local(2026, 6, 10, 2, 45)},
      {"5,10-12 4 * * *", Local(2026, 6, 10, 4, 5)},
      {"0 0 1 * *", Local(2026, 7, 1, 0, 0)},
      {"0 9 * * MON", Local(2026, 6, 15, 9, 0)},
      {"0 0 13 * *", Local(2026, 6, 13, 0, 0)},
      {"0 0 13 * 5", Local(2026, 6, 12, 0, 0)},  // both day fields given: either matches
      {"0 0 * * 7", Local(2026, 6, 14, 0, 0)},
      {"0 0 29 2 *", Local(2028, 2, 29, 0, 0)},
      {"0 12 * JAN-MAR,dec *", Local(2026, 12, 1, 12, 0)},
      {"10-40/10 2 * * *", Local(2026, 6, 10, 2, 40)},
      {"@hourly", Local(2026, 6, 10, 3, 0)},
      {"@daily", Local(2026, 6, 11, 0, 0)},
      {"@weekly", Local(2026, 6, 14, 0, 0)},
      {"@monthly", Local(2026, 7, 1, 0, 0)},
      {"@yearly", Local(2027, 1, 1, 0, 0)},
      {"0 0 31 2 *", TimePoint{}},  // never
  };
  for (const auto& c : cases) {
    auto s = Parse(c.expr);
    ASSERT_TRUE(s.has_value()) << c.expr << ": " << s.error().String();
    EXPECT_EQ((*s)->Next(from), c.want) << c.expr;
    EXPECT_EQ((*s)->Next(from + 59s + 999ms), c.want) << c.expr << " within the same minute";
  }
}

TEST(CronSchedule, EveryCountsWholeSecondsFromTheLastSecond) {
  const TimePoint from = Local(2026, 6, 10, 2, 30) + 250ms;
  struct Case {
    const char* expr;
    TimePoint want;
  } cases[] = {{"@every 90s", Local(2026, 6, 10, 2, 31, 30)},
               {"@every 500ms", Local(2026, 6, 10, 2, 30, 1)},
               {"@every 1500ms", Local(2026, 6, 10, 2, 30, 1)},
               {"@every 1h30m", Local(2026, 6, 10, 4, 0)}};
  for (const auto& c : cases) {
    auto s = Parse(c.expr);
    ASSERT_TRUE(s.has_value()) << c.expr;
    EXPECT_EQ((*s)->Next(from), c.want) << c.expr;
  }
}

class CronRun : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock_); }
  void TearDown() override { base::SetClock(nullptr); }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(Local(2026, 6, 10, 1, 0));
};

// Jobs run inline so the fake clock's Advance sees every run before it returns.
TEST_F(CronRun, JobsRunAtTheirActivationsUntilStopped) {
  Cron c([](std::function<void()> fn) { fn(); });
  std::vector<TimePoint> threeHourly, daily;
  ASSERT_TRUE(c.AddFunc("0 */3 * * *", [&] { threeHourly.push_back(base::Now()); }));
  ASSERT_TRUE(c.AddFunc("0 2 * * *", [&] { daily.push_back(base::Now()); }));
  clock_->Advance(2h);
  EXPECT_TRUE(threeHourly.empty() && daily.empty());  // not started
  c.Start();
  EXPECT_EQ(c.NextRuns(), (std::vector<TimePoint>{Local(2026, 6, 10, 6, 0), Local(2026, 6, 11, 2, 0)}));
  clock_->Set(Local(2026, 6, 11, 3, 30));
  EXPECT_EQ(threeHourly, (std::vector<TimePoint>{Local(2026, 6, 10, 6, 0), Local(2026, 6, 10, 9, 0),
                                                 Local(2026, 6, 10, 12, 0), Local(2026, 6, 10, 15, 0),
                                                 Local(2026, 6, 10, 18, 0), Local(2026, 6, 10, 21, 0),
                                                 Local(2026, 6, 11, 0, 0), Local(2026, 6, 11, 3, 0)}));
  EXPECT_EQ(daily, (std::vector<TimePoint>{Local(2026, 6, 11, 2, 0)}));

  // Added while running: armed at once.
  int every = 0;
  ASSERT_TRUE(c.AddFunc("@every 10m", [&] { ++every; }));
  clock_->Advance(30min);
  EXPECT_EQ(every, 3);

  c.Stop();
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  clock_->Advance(48h);
  EXPECT_EQ(threeHourly.size(), 8u);
  EXPECT_EQ(daily.size(), 1u);
  EXPECT_EQ(every, 3);

  c.Start();  // a restart counts from now
  clock_->Advance(10min);
  EXPECT_EQ(every, 4);
}

TEST_F(CronRun, DefaultRunnerHandsJobsToThePool) {
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id ran;
  int runs = 0;
  Cron c;
  ASSERT_TRUE(c.AddFunc("@every 1m", [&] {
    std::lock_guard lock(mu);
    ran = std::this_thread::get_id();
    ++runs;
    cv.notify_all();
  }));
  c.Start();
  clock_->Advance(1min);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return runs == 1; }));
  EXPECT_NE(ran, std::this_thread::get_id());
}

TEST_F(CronRun, StopRacesWithFiringTimers) {
  std::atomic<int> runs{0};
  Cron c([](std::function<void()> fn) { fn(); });
  ASSERT_TRUE(c.AddFunc("@every 1s", [&] { runs.fetch_add(1); }));
  ASSERT_TRUE(c.AddFunc("* * * * *", [&] { runs.fetch_add(1); }));
  c.Start();
  std::thread mover([&] {
    for (int i = 0; i < 200; ++i) clock_->Advance(1s);
  });
  for (int i = 0; i < 50; ++i) {
    c.Stop();
    c.Start();
  }
  mover.join();
  // the restarted schedule still fires (on a loaded machine the mover may finish before any firing)
  EXPECT_TRUE(base::testing::Eventually([&] {
    clock_->Advance(1s);
    return runs.load() > 0;
  }));
  c.Stop();
  const int seen = runs.load();
  clock_->Advance(10min);
  EXPECT_EQ(runs.load(), seen);
}

}  // namespace
}  // namespace kemor::util::cron
