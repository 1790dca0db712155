#include "util/mutex/named_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace kemor::util::mutex {
namespace {

using namespace std::chrono_literals;

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock); }
  void TearDown() override { base::SetClock(nullptr); }
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
};

TEST_F(NamedMutexTest, TryLockAndUnlock) {
  NamedMutex m(10s, 5s);
  EXPECT_TRUE(m.TryLock("a"));
  EXPECT_FALSE(m.TryLock("a"));
  EXPECT_TRUE(m.TryLock("b"));  // names are independent
  EXPECT_TRUE(m.Unlock("a"));
  EXPECT_FALSE(m.Unlock("a"));
  EXPECT_FALSE(m.Unlock("never"));
  EXPECT_TRUE(m.TryLock("a"));
}

TEST_F(NamedMutexTest, TryLockTimeout) {
  NamedMutex m(10s, 5s);
  ASSERT_TRUE(m.TryLock("a"));
  size_t base = clock->PendingTimers();
  // Times out when nobody unlocks.
  auto waiter = std::async(std::launch::async, [&] { return m.TryLockTimeout("a", 20ms); });
  ASSERT_TRUE(clock->WaitForTimers(base + 1));
  clock->Advance(20ms);
  EXPECT_FALSE(waiter.get());
  // Succeeds when the holder unlocks within the limit.
  auto second = std::async(std::launch::async, [&] { return m.TryLockTimeout("a", 20ms); });
  ASSERT_TRUE(clock->WaitForTimers(base + 1));
  clock->Advance(5ms);
  EXPECT_TRUE(m.Unlock("a"));
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(m.TryLock("a"));
  // A free name is taken at once.
  EXPECT_TRUE(m.TryLockTimeout("c", 20ms));
}

TEST_F(NamedMutexTest, FreeNamesExpireHeldNamesDoNot) {
  NamedMutex m(10s, 5s);
  ASSERT_TRUE(m.TryLock("free"));
  ASSERT_TRUE(m.Unlock("free"));
  ASSERT_TRUE(m.TryLock("held"));
  clock->Advance(5s);
  EXPECT_TRUE(m.Known("free"));
  clock->Advance(5s);  // exactly 10 s: not yet older than the expiration
  EXPECT_TRUE(m.Known("free"));
  clock->Advance(5s);
  EXPECT_FALSE(m.Known("free"));
  // A held name stays held: nobody else gets it, and its holder can still free it.
  EXPECT_TRUE(m.Known("held"));
  EXPECT_FALSE(m.TryLock("held"));
  clock->Advance(60s);
  EXPECT_FALSE(m.TryLock("held"));
  EXPECT_TRUE(m.Unlock("held"));
  EXPECT_TRUE(m.TryLock("held"));
}

TEST_F(NamedMutexTest, RepeatedRequestsKeepANameAlive) {
  NamedMutex m(10s, 5s);
  for (int i = 0; i < 10; ++i) {
    m.TryLock("busy");  // fails after the first, but still counts as a request
    m.Unlock("busy");
    clock->Advance(5s);
    ASSERT_TRUE(m.Known("busy")) << i;
  }
}

TEST_F(NamedMutexTest, StoppedSweeperAndDestruction) {
  {
    NamedMutex m(1s, 1s);
    m.TryLock("x");
    m.Unlock("x");
    m.stopClearTimer();
    clock->Advance(10s);
    EXPECT_TRUE(m.Known("x"));
  }
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(NamedMutexRealClock, SerialisesConcurrentWork) {
  NamedMutex m(10s, 5s);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
          m.Lock("k");
        } else {
          while (!m.TryLockTimeout("k", 20ms)) {
          }
        }
        ++counter;
        m.Unlock("k");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 800);
}

}  // namespace
}  // namespace kemor::util::mutex
