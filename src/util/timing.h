#pragma once
// Measuring where time goes (Stopwatch, TimeRecorder) and running work in the background
// (GoRoutinePool, GoWithTimeout, Debouncer). Durations are reported in whole milliseconds,
// truncated. Background tasks own what they capture and never touch a destroyed helper.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "base/error.h"

namespace kemor::util {

// Lap timer for one thread; a later lap of the same name replaces the earlier.
class Stopwatch {
 public:
  void Start(const std::string& name);
  void Stop();
  // Logs "name\tms\n" per lap at info level (stops a running lap first).
  void Print();
  // Logs "[title] name:ms ..." at debug level (stops a running lap first).
  void PrintWithTitle(const std::string& title);
  // Stores each finished lap's milliseconds under its name.
  void Export(std::map<std::string, std::string>& target) const;
  const std::map<std::string, base::Duration>& Records() const { return records_; }

 private:
  base::TimePoint startTime_{};
  base::TimePoint endTime_{};
  std::map<std::string, base::Duration> records_;
  std::string currentName_;
};
inline Stopwatch NewStopwatch() { return Stopwatch(); }

// Duration recorder shared by many threads.
class TimeRecorder {
 public:
  void Record(const std::string& name, base::Duration d);
  void RecordExtra(const std::map<std::string, std::string>& extra);
  // Times fn (called without the lock) and records it under name.
  void CallWrapper(const std::string& name, const std::function<void()>& fn);
  void RecordStopwatch(const Stopwatch& sw);
  void PrintWithTitle(const std::string& title) const;
  // The text that PrintWithTitle logs.
  std::string FormatWithTitle(const std::string& title) const;
  // Milliseconds per record, then the extra facts (a fact replaces a record of the same name).
  std::map<std::string, std::string> Export() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, base::Duration> records_;
  std::map<std::string, std::string> extraInfos_;
};
inline std::unique_ptr<TimeRecorder> NewTimeRecorder() { return std::make_unique<TimeRecorder>(); }

// Bounds how many background tasks run at once; Run blocks its caller while the pool is full.
class GoRoutinePool {
 public:
  explicit GoRoutinePool(int size);
  // Positive: takes delta tokens (waiting while full); negative: gives tokens back.
  void AddPool(int delta);
  // Takes a token, then runs fn on the task pool (base::Go); the token returns when fn ends.
  void Run(std::function<void()> fn);
  // Gives back a token taken with AddPool(1) by a caller that started its task itself.
  void PoolDone();
  // Waits until every admitted task has finished.
  void PoolWait();
  // Number of tasks running.
  int ProcessingCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
inline std::unique_ptr<GoRoutinePool> NewGoRoutinePool(int size) { return std::make_unique<GoRoutinePool>(size); }

struct TimedRun {
  base::Duration elapsed{};
  std::optional<base::Error> err;  // "timeout" when the limit passed first
};
// Runs fn on the task pool (base::Go) and waits at most limit (on the process clock). fn is not stopped
// on time-out; it runs on to its end. limit <= 0 returns at once.
TimedRun GoWithTimeout(std::function<void()> fn, base::Duration limit);

// Runs only the last function of a burst, `timeout` after the last call, on the task pool.
// Destroying the debouncer cancels a pending run.
class Debouncer {
 public:
  explicit Debouncer(base::Duration timeout);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  void Debounce(std::function<void()> fn);

 private:
  std::mutex mu_;
  std::shared_ptr<base::Timer> timer_;
  base::Duration timeout_;
};
inline std::unique_ptr<Debouncer> NewDebouncer(base::Duration timeout) { return std::make_unique<Debouncer>(timeout); }

// start (Unix milliseconds) cut to whole seconds, plus d, in Unix milliseconds.
int64_t GetTimeAfter(int64_t startMillis, base::Duration d);

// Whole milliseconds of d, truncated toward zero.
inline int64_t Millis(base::Duration d) { return d.count() / 1000000; }

}  // namespace kemor::util
