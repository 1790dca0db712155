#pragma once
// Time source that tests can replace. Everything that waits (deadlines, sleeps, tickers, re-queues)
// reads time and schedules through Clock, so a FakeClock can move time forward without sleeping.

#include <chrono>
#include <functional>
#include <memory>

namespace kemor::base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;

// A scheduled callback. Stop() returns true when it prevented the call.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Calls fn once after d (d <= 0: as soon as possible). fn runs on the clock's timer thread
  // (FakeClock: inside Advance); it must be short and must not block. Hand real work to the task pool.
  virtual std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The process clock: the real one unless a test installed another.
Clock& GetClock();
// Installs `clock` as the process clock (nullptr restores the real clock). For tests.
void SetClock(std::shared_ptr<Clock> clock);

// Now() of the process clock.
inline TimePoint Now() { return GetClock().Now(); }

// Unix seconds / milliseconds of a time point.
inline int64_t UnixSeconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
inline int64_t UnixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A manual clock for tests: time moves only through Advance/Set, which fire due timers in time order
// on the calling thread.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1700000000)));
  ~FakeClock() override;
  TimePoint Now() override;
  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  void Advance(Duration d);
  void Set(TimePoint t);
  // Number of timers not yet fired or stopped.
  size_t PendingTimers();
  // Blocks until at least n timers are pending or `limit` (real time) passes; true when reached.
  // Lets a test wait until another thread has started waiting on the clock.
  bool WaitForTimers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Blocks until a pending timer is due exactly at `due` or `limit` (real time) passes; true when found.
  // Tells one waiter's timer apart from others that run beside it (heartbeats, idle timers).
  bool WaitForTimerDue(TimePoint due, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kemor::base
