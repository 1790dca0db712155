#include "base/signal_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/chan.h"

namespace kemor::base {
namespace {

using namespace std::chrono_literals;

sigset_t UserSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

TEST(SignalWatcher, HandsEverySignalToTheFunctionUntilItSaysStop) {
  Chan<int> seen = Chan<int>::Unbounded();
  Chan<int> ended(1);
  {
    SignalWatcher w(UserSignals(), [&](int sig) {
      seen.TrySend(sig);
      if (sig != SIGUSR2) return true;
      ended.TrySend(sig);
      return false;
    });
    for (int sig : {SIGUSR1, SIGUSR1, SIGUSR2}) {
      w.Raise(sig);
      auto got = seen.RecvFor(10s);  // one at a time: pending signals of one kind merge
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, sig);
    }
    ASSERT_TRUE(ended.RecvFor(10s));
  }
  EXPECT_EQ(seen.Len(), 0u);
}

TEST(SignalWatcher, DestructionWakesAnIdleWatcher) {
  int calls = 0;
  { SignalWatcher w(UserSignals(), [&](int) { return ++calls > 0; }); }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kemor::base
