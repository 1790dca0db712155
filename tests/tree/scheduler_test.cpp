#include "tree/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace kemor::tree {
namespace {

using namespace std::chrono_literals;

class SchedulerClock : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock_); }
  void TearDown() override { base::SetClock(nullptr); }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

// Readings of the engine's load (percent of one processor) on a machine of `cores`, one per adjustment.
struct LoadCase {
  const char* name;
  int cores;
  std::vector<double> usage;
  std::vector<base::Duration> gapsBefore;  // time passed before each reading
  std::vector<int> limits;                 // the limit after each reading
};

TEST_F(SchedulerClock, ConcurrencyFollowsTheLoadWithACooldownUpward) {
  const std::vector<LoadCase> cases = {
      {"two processors", 2, {0, 0}, {0s, 5s}, {1, 1}},
      {"thirty-two idle", 32, {0}, {0s}, {7}},
      {"12 cores medium", 12, {12 * 30.0}, {0s}, {3}},
      {"8 cores at 300 % then idle", 8, {300, 80, 80, 80}, {0s, 5s, 54s, 1s}, {1, 1, 1, 3}},
      {"8 cores high keeps renewing", 8, {500, 500, 80, 80}, {0s, 50s, 50s, 11s}, {1, 1, 1, 3}},
  };
  for (const auto& c : cases) {
    int readings = 0;
    TreeOperationScheduler s({[&] { return c.cores; },
                              [&]() -> base::Result<double> { return c.usage[static_cast<size_t>(readings++)]; }, nullptr});
    for (size_t i = 0; i < c.usage.size(); ++i) {
      clock_->Advance(c.gapsBefore[i]);
      s.adjustMaxConcurrentOperations();
      EXPECT_EQ(s.MaxConcurrentOperations(), c.limits[i]) << c.name << " reading " << i;
    }
  }
}

TEST_F(SchedulerClock, UnreadableUsageGivesTheBaseConcurrency) {
  TreeOperationScheduler s({[] { return 16; }, []() -> base::Result<double> { return base::Fail("failed to get CPU profile"); }, nullptr});
  s.adjustMaxConcurrentOperations();
  EXPECT_EQ(s.MaxConcurrentOperations(), 5);
}

// Waiting requests run strictly by priority, one at a time under a limit of 1.
TEST(Scheduler, InitialisationsFirstThenActiveThenInactive) {
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<bool> release{false};
  TreeOperationScheduler s({[] { return 2; }, []() -> base::Result<double> { return 0.0; },
                            [&](const RequestPtr& r) {
                              if (r->workspacePath == "/gate") {
                                while (!release.load()) std::this_thread::sleep_for(1ms);
                              }
                              std::lock_guard lock(mu);
                              order.push_back(r->workspacePath);
                            }});
  s.adjustMaxConcurrentOperations();
  ASSERT_EQ(s.MaxConcurrentOperations(), 1);
  auto req = [](std::string path) {
    auto r = std::make_shared<treeOperationRequest>();
    r->workspacePath = std::move(path);
    r->doneChan = std::make_shared<DoneSignal>();
    return r;
  };
  s.Start();
  ASSERT_TRUE(s.SubmitInitialize(req("/gate"), 1s));
  while (s.CurrentRunningOperations() == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(s.SubmitRebuild(req("inactive"), false));
  ASSERT_TRUE(s.SubmitRebuild(req("active-1"), true));
  ASSERT_TRUE(s.SubmitInitialize(req("init-1"), 1s));
  ASSERT_TRUE(s.SubmitRebuild(req("active-2"), true));
  ASSERT_TRUE(s.SubmitInitialize(req("init-2"), 1s));
  release.store(true);
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mu);
      if (order.size() == 6) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  s.Stop();
  while (s.CurrentRunningOperations() != 0) std::this_thread::sleep_for(1ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"/gate", "init-1", "init-2", "active-1", "active-2", "inactive"}));
}

}  // namespace
}  // namespace kemor::tree
