#include "util/timing.h"

#include "base/task_pool.h"
#include "common/logging/logging.h"
#include "util/process_values.h"

namespace kemor::util {

namespace logging = common::logging;

void Stopwatch::Start(const std::string& name) {
  if (!currentName_.empty()) Stop();
  currentName_ = name;
  startTime_ = base::Now();
}

void Stopwatch::Stop() {
  endTime_ = base::Now();
  records_[currentName_] = endTime_ - startTime_;
  currentName_.clear();
}

void Stopwatch::Print() {
  if (!currentName_.empty()) Stop();
  std::string msg;
  for (const auto& [name, d] : records_) msg += fmt::format("{}\t{}\n", name, Millis(d));
  logging::Info(msg);
}

void Stopwatch::PrintWithTitle(const std::string& title) {
  if (!currentName_.empty()) Stop();
  std::string msg = fmt::format("[{}]", title);
  for (const auto& [name, d] : records_) msg += fmt::format(" {}:{}", name, Millis(d));
  logging::Debug(msg);
}

void Stopwatch::Export(std::map<std::string, std::string>& target) const {
  for (const auto& [name, d] : records_) target[name] = std::to_string(Millis(d));
}

void TimeRecorder::Record(const std::string& name, base::Duration d) {
  std::unique_lock lock(mutex_);
  records_[name] = d;
}

void TimeRecorder::RecordExtra(const std::map<std::string, std::string>& extra) {
  std::unique_lock lock(mutex_);
  for (const auto& [k, v] : extra) extraInfos_[k] = v;
}

void TimeRecorder::CallWrapper(const std::string& name, const std::function<void()>& fn) {
  base::TimePoint start = base::Now();
  fn();
  Record(name, base::Now() - start);
}

void TimeRecorder::RecordStopwatch(const Stopwatch& sw) {
  std::unique_lock lock(mutex_);
  for (const auto& [name, d] : sw.Records()) records_[name] = d;
}

std::string TimeRecorder::FormatWithTitle(const std::string& title) const {
  std::shared_lock lock(mutex_);
  std::string msg;
  if (process::DebugMode) {
    msg = fmt::format("\n==========\n{}\n----------\n", title);
    for (const auto& [name, d] : records_) msg += fmt::format("{}\t{}ms\n", name, Millis(d));
  } else {
    msg = fmt::format("[{}]", title);
    for (const auto& [name, d] : records_) msg += fmt::format(" {}:{}", name, Millis(d));
  }
  return msg;
}

void TimeRecorder::PrintWithTitle(const std::string& title) const { logging::Debug(FormatWithTitle(title)); }

std::map<std::string, std::string> TimeRecorder::Export() const {
  std::shared_lock lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [name, d] : records_) out[name] = std::to_string(Millis(d));
  for (const auto& [k, v] : extraInfos_) out[k] = v;
  return out;
}

struct GoRoutinePool::State {
  std::mutex mu;
  std::condition_variable cv;
  int capacity = 0;
  int tokens = 0;
  int pending = 0;  // the wait group
};

GoRoutinePool::GoRoutinePool(int size) : state_(std::make_shared<State>()) { state_->capacity = size; }

void GoRoutinePool::AddPool(int delta) {
  std::unique_lock lock(state_->mu);
  for (int i = 0; i < delta; ++i) {
    state_->cv.wait(lock, [&] { return state_->tokens < state_->capacity; });
    state_->tokens++;
  }
  for (int i = 0; i > delta; --i) {
    state_->cv.wait(lock, [&] { return state_->tokens > 0; });
    state_->tokens--;
  }
  state_->pending += delta;
  state_->cv.notify_all();
}

void GoRoutinePool::PoolDone() { AddPool(-1); }

void GoRoutinePool::Run(std::function<void()> fn) {
  AddPool(1);
  base::Go([state = state_, fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      logging::Errorf("pool task failed: {}", e.what());
    } catch (...) {
      logging::Error("pool task failed");
    }
    std::lock_guard lock(state->mu);
    state->tokens--;
    state->pending--;
    state->cv.notify_all();
  });
}

void GoRoutinePool::PoolWait() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->pending <= 0; });
}

int GoRoutinePool::ProcessingCount() const {
  std::lock_guard lock(state_->mu);
  return state_->tokens;
}

TimedRun GoWithTimeout(std::function<void()> fn, base::Duration limit) {
  auto task = [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      logging::Error("timed task failed");
    }
  };
  if (limit <= base::Duration::zero()) {
    base::Go(std::move(task));
    return {};
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool expired = false;
  };
  auto w = std::make_shared<Wait>();
  base::TimePoint start = base::Now();
  auto timer = base::GetClock().AfterFunc(limit, [w] {
    std::lock_guard lock(w->mu);
    w->expired = true;
    w->cv.notify_all();
  });
  base::Go([w, task = std::move(task)] {
    task();
    std::lock_guard lock(w->mu);
    w->done = true;
    w->cv.notify_all();
  });
  bool finished;
  {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->done || w->expired; });
    finished = w->done;
  }
  timer->Stop();
  TimedRun r;
  r.elapsed = base::Now() - start;
  if (!finished) r.err = base::ErrTimeout;
  return r;
}

Debouncer::Debouncer(base::Duration timeout) : timeout_(timeout) {}

Debouncer::~Debouncer() {
  std::lock_guard lock(mu_);
  if (timer_) timer_->Stop();
}

void Debouncer::Debounce(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (timer_) timer_->Stop();
  // The timer thread only hands the function to the task pool; fn owns its captures.
  timer_ = base::GetClock().AfterFunc(timeout_, [fn = std::move(fn)]() mutable {
    base::Go([fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        logging::Error("debounced task failed");
      }
    });
  });
}

int64_t GetTimeAfter(int64_t startMillis, base::Duration d) {
  int64_t seconds = startMillis / 1000;
  return seconds * 1000 + d.count() / 1000000;
}

}  // namespace kemor::util
