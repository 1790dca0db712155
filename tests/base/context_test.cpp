#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>


namespace kemor::base {
namespace {

using namespace std::chrono_literals;

TEST(Error, WrapKeepsCauseAndText) {
  Error root = Errorf("disk {}", "full");
  Error wrapped = Wrap(Wrap(root, "failed to write"), "failed to save");
  EXPECT_EQ(wrapped.String(), "failed to save: failed to write: disk full");
  EXPECT_TRUE(wrapped.Is(root));
  EXPECT_FALSE(wrapped.Is(ErrCanceled));
  EXPECT_EQ(wrapped.Message(), "failed to save");
}

TEST(Error, PayloadFoundThroughWrapping) {
  struct Coded { int code; };
  Error e = Error::WithPayload(Coded{42}, "coded").Wrap("outer");
  ASSERT_NE(e.As<Coded>(), nullptr);
  EXPECT_EQ(e.As<Coded>()->code, 42);
  EXPECT_EQ(e.As<int>(), nullptr);
}

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = WithCancel(Background());
  auto [child, child_cancel] = WithCancel(parent);
  std::atomic<int> calls{0};
  auto cb = child.OnDone([&] { calls++; });
  EXPECT_FALSE(child.Done());
  cancel();
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(child.Err()->Is(ErrCanceled));
  EXPECT_EQ(calls.load(), 1);
  child_cancel();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Context, ValuesAndWithoutCancel) {
  static const ContextKey<std::string> kKey{"k"};
  auto [ctx, cancel] = WithCancel(WithValue(Background(), kKey, std::string("v")));
  Context detached = WithoutCancel(ctx);
  cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(detached.Done());
  ASSERT_NE(detached.Value(kKey), nullptr);
  EXPECT_EQ(*detached.Value(kKey), "v");
}

TEST(Context, DeadlineOnFakeClockPropagatesToChildren) {
  auto clock = std::make_shared<FakeClock>();
  SetClock(clock);
  auto [ctx, cancel] = WithTimeout(Background(), 10s);
  auto [child, child_cancel] = WithTimeout(ctx, 1h);  // parent's deadline is sooner
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  clock->Advance(9s);
  EXPECT_FALSE(child.Done());
  clock->Advance(1s);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err()->Is(ErrDeadlineExceeded));
  SetClock(nullptr);
}

TEST(Context, SleepWakesOnCancel) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(SleepFor(ctx, 1h));
  t.join();
}

}  // namespace
}  // namespace kemor::base
