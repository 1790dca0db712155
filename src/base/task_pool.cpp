#include "base/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kemor::base {

struct TaskPool::State {
  Options options;
  std::mutex mu;
  std::condition_variable work;     // a task was queued, or shutting down
  std::condition_variable exited;   // a thread exited
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool shutdown = false;
};

namespace {

void RunTask(std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    // Dropped: whoever needs reports wraps the task.
  }
}

void Worker(const std::shared_ptr<TaskPool::State>& s, std::function<void()> first) {
  RunTask(first);
  first = nullptr;
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->queue.empty()) {
      if (s->shutdown || s->idle >= s->options.max_idle) break;
      s->idle++;
      bool got = s->work.wait_for(lock, s->options.idle_timeout, [&] { return !s->queue.empty() || s->shutdown; });
      s->idle--;
      if (!got || s->queue.empty()) break;
    }
    auto fn = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    RunTask(fn);
    fn = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
  s->threads--;
  s->exited.notify_all();
}

}  // namespace

TaskPool::TaskPool() : TaskPool(Options{}) {}

TaskPool::TaskPool(Options options) : s_(std::make_shared<State>()) { s_->options = options; }

TaskPool::~TaskPool() { Shutdown(); }

bool TaskPool::Submit(std::function<void()> fn) {
  std::unique_lock lock(s_->mu);
  if (s_->shutdown) return false;
  // An idle thread takes it unless the queue already holds as many tasks as there are idle threads.
  if (s_->idle > s_->queue.size()) {
    s_->queue.push_back(std::move(fn));
    s_->work.notify_one();
    return true;
  }
  s_->threads++;
  lock.unlock();
  auto task = std::make_shared<std::function<void()>>(std::move(fn));
  try {
    std::thread([s = s_, task] { Worker(s, std::move(*task)); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: queue it for a running thread, or run it here when there is none.
    lock.lock();
    s_->threads--;
    if (s_->threads > 0) {
      s_->queue.push_back(std::move(*task));
      s_->work.notify_one();
      return true;
    }
    lock.unlock();
    RunTask(*task);
  }
  return true;
}

void TaskPool::Shutdown() {
  std::unique_lock lock(s_->mu);
  s_->shutdown = true;
  s_->work.notify_all();
  s_->exited.wait(lock, [&] { return s_->threads == 0; });
}

size_t TaskPool::Threads() const {
  std::lock_guard lock(s_->mu);
  return s_->threads;
}

size_t TaskPool::IdleThreads() const {
  std::lock_guard lock(s_->mu);
  return s_->idle;
}

TaskPool& GlobalPool() {
  static TaskPool* pool = new TaskPool(TaskPool::Options{.max_idle = 16, .idle_timeout = std::chrono::seconds(60)});
  return *pool;
}

}  // namespace kemor::base
