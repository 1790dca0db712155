#pragma once
// Timers and tickers that end with their context. They are scheduled on the process clock (so a
// FakeClock drives them) and run their function on the global task pool, never on the clock thread.

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/context.h"

namespace kemor::base {

// Runs fn on the task pool once d has passed, unless ctx ended or Stop() was called first.
// The call happens even if the handle is dropped. Stop() returns true when it prevented the call.
std::shared_ptr<Timer> AfterFunc(const Context& ctx, Duration d, std::function<void()> fn);

// Runs fn every period until Stop() or until ctx ends (dropping the handle does not stop it).
// Runs never overlap: ticks that fall due while fn is still running are skipped.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // No run starts after this returns (one already running is not interrupted).
  virtual void Stop() = 0;
};

// period <= 0 is treated as 1 ms.
std::shared_ptr<Ticker> Every(const Context& ctx, Duration period, std::function<void()> fn);

}  // namespace kemor::base
