#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/chan.h"
#include "base/test_wait.h"
#include "base/wait_group.h"

namespace kemor::base {
namespace {

using namespace std::chrono_literals;

using testing::Eventually;

TEST(WaitGroup, WaitsForEveryDone) {
  WaitGroup wg;
  std::atomic<int> done{0};
  wg.Add(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; i++) {
    threads.emplace_back([&] {
      std::this_thread::sleep_for(5ms);
      done++;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(done.load(), 5);
  EXPECT_EQ(wg.Count(), 0);
  for (auto& t : threads) t.join();
  wg.Wait();  // zero: returns at once
}

TEST(WaitGroup, WaitWithContextGivesUpAndNegativeCountThrows) {
  WaitGroup wg;
  wg.Add();
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(wg.Wait(ctx));
  t.join();
  wg.Done();
  EXPECT_TRUE(wg.Wait(Background()));
  EXPECT_THROW(wg.Done(), std::logic_error);
}

TEST(TaskPool, SurvivesThousandTasksBlockedOnOneChannel) {
  TaskPool pool(TaskPool::Options{.max_idle = 4, .idle_timeout = 50ms});
  Chan<int> gate(1);
  WaitGroup started, finished;
  std::atomic<int> saw_closed{0};
  constexpr int kTasks = 1000;
  for (int i = 0; i < kTasks; i++) {
    started.Add();
    finished.Add();
    ASSERT_TRUE(pool.Submit([&] {
      started.Done();
      if (!gate.Recv(Background())) saw_closed++;
      finished.Done();
    }));
  }
  started.Wait();  // every task runs at once: none waits behind a blocked one
  EXPECT_GE(pool.Threads(), size_t(kTasks));
  gate.Close();
  finished.Wait();
  EXPECT_EQ(saw_closed.load(), kTasks);
  // Idle threads beyond max_idle leave at once, the rest after the idle time.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 0; })) << pool.Threads();
  pool.Shutdown();
}

TEST(TaskPool, ReusesIdleThreadsAndKeepsAtMostMaxIdle) {
  TaskPool pool(TaskPool::Options{.max_idle = 2, .idle_timeout = 10s});
  Chan<int> gate(1);
  WaitGroup started, wg;
  for (int i = 0; i < 6; i++) {
    started.Add();
    wg.Add();
    pool.Submit([&] {
      started.Done();
      (void)gate.Recv(Background());
      wg.Done();
    });
  }
  started.Wait();  // six threads, all busy at once
  gate.Close();
  wg.Wait();
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 2 && pool.IdleThreads() == 2; })) << pool.Threads();
  // Sequential work now runs on the idle threads without growing the pool. A worker that has just
  // finished a task is back among the idle ones a moment after the task's Done: wait for it.
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(Eventually([&] { return pool.IdleThreads() == 2; })) << pool.IdleThreads();
    wg.Add();
    pool.Submit([&] { wg.Done(); });
    wg.Wait();
  }
  EXPECT_LE(pool.Threads(), 2u);
}

TEST(TaskPool, ExceptionsAreSwallowedAndShutdownDrains) {
  TaskPool pool(TaskPool::Options{.max_idle = 1, .idle_timeout = 10s});
  std::atomic<int> ran{0};
  pool.Submit([] { throw std::runtime_error("boom"); });
  pool.Submit([] { throw 7; });
  for (int i = 0; i < 50; i++) pool.Submit([&] { ran++; });
  pool.Shutdown();
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(pool.Threads(), 0u);
  EXPECT_FALSE(pool.Submit([&] { ran++; }));
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, GoRunsOnTheGlobalPool) {
  Chan<std::thread::id> ids(2);
  Go([&] { ids.TrySend(std::this_thread::get_id()); });
  Go([] { throw std::runtime_error("ignored"); });
  auto id = ids.RecvFor(10s);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, std::this_thread::get_id());
}

}  // namespace
}  // namespace kemor::base
