#include "base/clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kemor::base {
namespace {

// One timer thread over a time-ordered map of pending callbacks.
class RealClock : public Clock {
 public:
  RealClock() : thread_([this] { Loop(); }) {}
  ~RealClock() override {
    {
      std::lock_guard lock(state_->mu);
      state_->stop = true;
    }
    state_->cv.notify_all();
    thread_.join();
  }

  TimePoint Now() override { return std::chrono::system_clock::now(); }

  std::shared_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    auto at = std::chrono::steady_clock::now() + (d.count() > 0 ? d : Duration(0));
    std::lock_guard lock(state_->mu);
    uint64_t id = ++state_->next_id;
    state_->timers.emplace(Key{at, id}, std::move(fn));
    // the loop already wakes by then (a stopped timer leaves its wake-up in place): no system call
    if (at < state_->wakeAt) state_->cv.notify_all();
    return std::make_shared<Handle>(state_, Key{at, id});
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, uint64_t>;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::map<Key, std::function<void()>> timers;
    uint64_t next_id = 0;
    bool stop = false;
    // When the loop wakes by itself; the minimum while it runs.
    std::chrono::steady_clock::time_point wakeAt = std::chrono::steady_clock::time_point::min();
  };
  struct Handle : Timer {
    Handle(std::shared_ptr<State> s, Key k) : state(std::move(s)), key(k) {}
    bool Stop() override {
      std::lock_guard lock(state->mu);
      return state->timers.erase(key) > 0;
    }
    std::shared_ptr<State> state;
    Key key;
  };

  void Loop() {
    std::unique_lock lock(state_->mu);
    while (!state_->stop) {
      if (state_->timers.empty()) {
        state_->wakeAt = std::chrono::steady_clock::time_point::max();
        state_->cv.wait(lock);
        state_->wakeAt = std::chrono::steady_clock::time_point::min();
        continue;
      }
      auto it = state_->timers.begin();
      // A copy: Stop() may erase the node while we wait.
      const auto when = it->first.first;
      if (when > std::chrono::steady_clock::now()) {
        state_->wakeAt = when;
        state_->cv.wait_until(lock, when);
        state_->wakeAt = std::chrono::steady_clock::time_point::min();
        continue;
      }
      auto fn = std::move(it->second);
      state_->timers.erase(it);
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // A timer callback must not take the clock down.
      }
      lock.lock();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

std::mutex g_clock_mu;
std::shared_ptr<Clock> g_clock;  // installed clock, or null for the real one
// The installed clock for readers (read on every Now() of every thread, so without the lock); what it
// points to is kept alive by g_clock or the retired list.
std::atomic<Clock*> g_clock_ptr{nullptr};

Clock& RealClockInstance() {
  static RealClock* clock = new RealClock();  // never destroyed: timers may fire during exit
  return *clock;
}

}  // namespace

Clock& GetClock() {
  if (Clock* c = g_clock_ptr.load(std::memory_order_acquire)) return *c;
  return RealClockInstance();
}

void SetClock(std::shared_ptr<Clock> clock) {
  // GetClock() hands out references: a replaced clock stays alive for threads still using it.
  static std::vector<std::shared_ptr<Clock>>* retired = new std::vector<std::shared_ptr<Clock>>();
  std::lock_guard lock(g_clock_mu);
  if (g_clock) retired->push_back(std::move(g_clock));
  g_clock = std::move(clock);
  g_clock_ptr.store(g_clock.get(), std::memory_order_release);
}

struct FakeClock::State {
  std::mutex mu;
  std::condition_variable cv;
  TimePoint now;
  uint64_t next_id = 0;
  std::map<std::pair<TimePoint, uint64_t>, std::function<void()>> timers;
};

namespace {
struct FakeHandle : Timer {
  std::weak_ptr<void> state;
  std::function<bool()> stop;
  bool Stop() override { return stop(); }
};
}  // namespace

FakeClock::FakeClock(TimePoint start) : state_(std::make_shared<State>()) { state_->now = start; }
FakeClock::~FakeClock() = default;

TimePoint FakeClock::Now() {
  std::lock_guard lock(state_->mu);
  return state_->now;
}

std::shared_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  auto key = std::make_pair(state_->now + std::chrono::duration_cast<TimePoint::duration>(d.count() > 0 ? d : Duration(0)),
                            ++state_->next_id);
  state_->timers.emplace(key, std::move(fn));
  state_->cv.notify_all();
  auto handle = std::make_shared<FakeHandle>();
  std::weak_ptr<State> weak = state_;
  handle->stop = [weak, key] {
    auto s = weak.lock();
    if (!s) return false;
    std::lock_guard lock(s->mu);
    bool erased = s->timers.erase(key) > 0;
    s->cv.notify_all();
    return erased;
  };
  return handle;
}

void FakeClock::Set(TimePoint t) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->timers.begin();
      if (it == state_->timers.end() || it->first.first > t) {
        if (t > state_->now) state_->now = t;
        state_->cv.notify_all();
        return;
      }
      if (it->first.first > state_->now) state_->now = it->first.first;
      fn = std::move(it->second);
      state_->timers.erase(it);
      state_->cv.notify_all();
    }
    fn();
  }
}

void FakeClock::Advance(Duration d) { Set(Now() + std::chrono::duration_cast<TimePoint::duration>(d)); }

size_t FakeClock::PendingTimers() {
  std::lock_guard lock(state_->mu);
  return state_->timers.size();
}

bool FakeClock::WaitForTimers(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->timers.size() >= n; });
}

bool FakeClock::WaitForTimerDue(TimePoint due, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] {
    auto it = state_->timers.lower_bound(std::make_pair(due, uint64_t{0}));
    return it != state_->timers.end() && it->first.first == due;
  });
}

}  // namespace kemor::base
