#pragma once
// TaskPool: runs submitted functions on worker threads. It grows whenever every thread is busy, so
// tasks that block never starve the queue; it keeps at most max_idle idle threads, and an idle thread
// exits after idle_timeout (real time). Exceptions escaping a task are caught and dropped.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kemor::base {

class TaskPool {
 public:
  struct Options {
    size_t max_idle = 8;
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  };
  TaskPool();
  explicit TaskPool(Options options);
  // Shuts down (waits for every task).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues fn; false (fn not run) after Shutdown.
  bool Submit(std::function<void()> fn);
  // Refuses new tasks, then waits until queued and running tasks finished and every thread exited.
  void Shutdown();

  // Live threads, and those of them waiting for work.
  size_t Threads() const;
  size_t IdleThreads() const;

  struct State;  // shared with the worker threads

 private:
  std::shared_ptr<State> s_;
};

// The process-wide pool (never destroyed).
TaskPool& GlobalPool();

// Runs fn on the global pool.
inline void Go(std::function<void()> fn) { GlobalPool().Submit(std::move(fn)); }

}  // namespace kemor::base
