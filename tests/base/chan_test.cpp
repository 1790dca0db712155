#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kemor::base {
namespace {

using namespace std::chrono_literals;

// Restores the real clock when a test that installed a FakeClock ends.
struct FakeClockScope {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  FakeClockScope() { SetClock(clock); }
  ~FakeClockScope() { SetClock(nullptr); }
};

TEST(Chan, TrySendRespectsCapacity) {
  struct Case {
    const char* name;
    Chan<int> ch;
    size_t accepted;  // TrySend calls that succeed out of 10 with no receiver
  };
  std::vector<Case> cases = {
      {"unbuffered", Chan<int>(0), 0},
      {"one", Chan<int>(1), 1},
      {"three", Chan<int>(3), 3},
      {"unbounded", Chan<int>::Unbounded(), 10},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t ok = 0;
    for (int i = 0; i < 10; i++) ok += c.ch.TrySend(i) ? 1 : 0;
    EXPECT_EQ(ok, c.accepted);
    EXPECT_EQ(c.ch.Len(), c.accepted);
    for (size_t i = 0; i < c.accepted; i++) EXPECT_EQ(c.ch.TryRecv(), std::optional<int>(int(i)));
    EXPECT_EQ(c.ch.TryRecv(), std::nullopt);
  }
}

TEST(Chan, ValuesSentBeforeCloseAreStillReceived) {
  for (Chan<std::string> ch : {Chan<std::string>(3), Chan<std::string>::Unbounded()}) {
    ASSERT_TRUE(ch.Send("a"));
    ASSERT_TRUE(ch.Send("b"));
    ch.Close();
    ch.Close();  // idempotent
    EXPECT_TRUE(ch.Closed());
    EXPECT_TRUE(ch.Send("c").error().Is(ErrClosed));
    EXPECT_FALSE(ch.TrySend("d"));
    EXPECT_EQ(ch.Recv(Background()).value(), "a");
    EXPECT_EQ(ch.Recv(), std::optional<std::string>("b"));
    auto r = ch.Recv(Background());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrClosed));
    EXPECT_EQ(ch.Recv(), std::nullopt);
  }
}

TEST(Chan, CopiesShareTheChannel) {
  Chan<int> a(2);
  Chan<int> b = a;
  ASSERT_TRUE(a.Send(7));
  EXPECT_EQ(b.TryRecv(), std::optional<int>(7));
  b.Close();
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == Chan<int>(2));
}

TEST(Chan, CancellationReachesBlockedReceive) {
  Chan<int> ch(1);
  auto [ctx, cancel] = WithCancel(Background());
  std::optional<Result<int>> got;
  std::thread t([&, ctx = ctx] { got = ch.Recv(ctx); });
  std::this_thread::sleep_for(20ms);  // let it block
  cancel();
  t.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_TRUE(got->error().Is(ErrCanceled));
  // The channel still works afterwards.
  ASSERT_TRUE(ch.Send(1));
  EXPECT_EQ(ch.Recv(Background()).value(), 1);
}

TEST(Chan, CancelledContextStopsReceiveAtOnceAndPrefersReadyValues) {
  Chan<int> ch(1);
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_TRUE(ch.Recv(ctx).error().Is(ErrCanceled));
  ASSERT_TRUE(ch.TrySend(5));
  EXPECT_EQ(ch.Recv(ctx).value(), 5);
}

TEST(Chan, DeadlineOnFakeClockReachesBlockedReceiveAndSend) {
  FakeClockScope fake;
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(0));  // full: a send blocks
  Chan<int> empty(1);
  auto [ctx, cancel] = WithTimeout(Background(), 5s);
  Status sent;
  Result<int> received = 0;
  std::thread sender([&, ctx = ctx] { sent = ch.Send(ctx, 1); });
  std::thread receiver([&, ctx = ctx] { received = empty.Recv(ctx); });
  std::this_thread::sleep_for(20ms);
  fake.clock->Advance(5s);
  sender.join();
  receiver.join();
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(ErrDeadlineExceeded));
  ASSERT_FALSE(received);
  EXPECT_TRUE(received.error().Is(ErrDeadlineExceeded));
  EXPECT_EQ(ch.Len(), 1u);  // the timed-out value was not added
}

TEST(Chan, RecvForTimesOutOnTheProcessClock) {
  FakeClockScope fake;
  Chan<int> ch(1);
  Result<int> r = 0;
  std::thread t([&] { r = ch.RecvFor(1min); });
  ASSERT_TRUE(fake.clock->WaitForTimers(1));
  fake.clock->Advance(59s);
  EXPECT_EQ(fake.clock->PendingTimers(), 1u);
  fake.clock->Advance(1s);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));

  ASSERT_TRUE(ch.TrySend(3));
  EXPECT_EQ(ch.RecvFor(1min).value(), 3);
}

TEST(Chan, CloseWakesAllReceiversAndSenders) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(0));
  Chan<int> empty(1);
  constexpr int kThreads = 8;
  std::atomic<int> closed_receivers{0};
  std::atomic<int> closed_senders{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      auto r = empty.Recv(Background());
      if (!r && r.error().Is(ErrClosed)) closed_receivers++;
    });
    threads.emplace_back([&] {
      auto s = ch.Send(Background(), 1);
      if (!s && s.error().Is(ErrClosed)) closed_senders++;
    });
  }
  std::this_thread::sleep_for(20ms);
  empty.Close();
  ch.Close();
  for (auto& t : threads) t.join();
  EXPECT_EQ(closed_receivers.load(), kThreads);
  EXPECT_EQ(closed_senders.load(), kThreads);
  EXPECT_EQ(ch.TryRecv(), std::optional<int>(0));  // sent before close
}

TEST(Chan, UnbufferedSendWaitsForReceiver) {
  Chan<int> ch;
  std::atomic<bool> returned{false};
  Status st;
  std::thread t([&] {
    st = ch.Send(Background(), 42);
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(ch.Recv(Background()).value(), 42);
  t.join();
  EXPECT_TRUE(st);
}

TEST(Chan, UnbufferedTrySendNeedsWaitingReceiver) {
  Chan<int> ch;
  EXPECT_FALSE(ch.TrySend(1));
  Result<int> got = 0;
  std::thread t([&] { got = ch.Recv(Background()); });
  // Retry until the receiver is waiting.
  bool sent = false;
  for (int i = 0; i < 2000 && !sent; i++) {
    sent = ch.TrySend(9);
    if (!sent) std::this_thread::sleep_for(1ms);
  }
  t.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(got.value(), 9);
}

TEST(Chan, UnbufferedSendWithdrawnOnCancelOrClose) {
  {
    Chan<int> ch;
    auto [ctx, cancel] = WithCancel(Background());
    Status st;
    std::thread t([&, ctx = ctx] { st = ch.Send(ctx, 1); });
    std::this_thread::sleep_for(20ms);
    cancel();
    t.join();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrCanceled));
    EXPECT_EQ(ch.TryRecv(), std::nullopt);
  }
  {
    Chan<int> ch;
    Status st;
    std::thread t([&] { st = ch.Send(Background(), 1); });
    std::this_thread::sleep_for(20ms);
    ch.Close();
    t.join();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrClosed));
    EXPECT_TRUE(ch.Recv(Background()).error().Is(ErrClosed));
  }
}

TEST(Chan, ManyProducersAndConsumersLoseNothing) {
  for (size_t cap : {size_t(0), size_t(1), size_t(3), Chan<int>::kUnbounded}) {
    SCOPED_TRACE(cap);
    Chan<int> ch(cap);
    constexpr int kProducers = 4, kConsumers = 4, kEach = 2000;
    std::atomic<int64_t> sum{0};
    std::atomic<int> count{0};
    std::vector<std::thread> consumers, producers;
    for (int i = 0; i < kConsumers; i++) {
      consumers.emplace_back([&] {
        while (auto v = ch.Recv()) {
          sum += *v;
          count++;
        }
      });
    }
    for (int p = 0; p < kProducers; p++) {
      producers.emplace_back([&, p] {
        for (int i = 1; i <= kEach; i++) ASSERT_TRUE(ch.Send(p * kEach + i));
      });
    }
    for (auto& t : producers) t.join();
    ch.Close();
    for (auto& t : consumers) t.join();
    const int64_t n = int64_t(kProducers) * kEach;
    EXPECT_EQ(count.load(), n);
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
  }
}

}  // namespace
}  // namespace kemor::base
