#pragma once
// Timed jobs on the process clock: five-field schedules ("minute hour day-of-month month day-of-week")
// read in local time, the descriptors "@hourly", "@daily" (or "@midnight"), "@weekly", "@monthly",
// "@yearly" (or "@annually"), and "@every <duration>" ("90s", "1h30m").

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace kemor::util::cron {

class Schedule {
 public:
  virtual ~Schedule() = default;
  // The first activation strictly after `t`; a time point of zero when there is none within five years.
  virtual base::TimePoint Next(base::TimePoint t) const = 0;
};

// Parses a schedule; the error names the field that does not parse.
base::Result<std::shared_ptr<const Schedule>> Parse(std::string_view expr);

// A duration in Go's form: a sequence of decimal numbers with units "ns", "us" ("µs"), "ms", "s", "m", "h".
base::Result<base::Duration> ParseDuration(std::string_view text);

// Runs each job at its schedule's activations from Start until Stop. Activations are armed as timers on
// the process clock; a job runs through the runner (the task pool by default), never on the clock's
// thread, so a slow job does not delay the others. Runs of one job may overlap when it is slower than
// its schedule. All members may be called from any thread.
class Cron {
 public:
  using Runner = std::function<void(std::function<void()>)>;
  explicit Cron(Runner runner = nullptr);
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds a job; on a running scheduler it is armed at once. Returns the job's id.
  base::Result<int> AddFunc(std::string_view expr, std::function<void()> job);
  void Start();
  // No activation starts after this returns; runs already handed to the runner go on.
  void Stop();
  // The next activation of each job, in the order they were added (zero while stopped).
  std::vector<base::TimePoint> NextRuns();

 private:
  struct Entry;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kemor::util::cron
