#pragma once
// WaitGroup: waits for a counted set of tasks. Add before starting each task, Done when it ends.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace kemor::base {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (may be negative) to the counter; throws std::logic_error when it would go below zero.
  void Add(int64_t n = 1);
  void Done() { Add(-1); }
  // Blocks until the counter is zero.
  void Wait();
  // Same, but gives up when ctx ends; true when the counter reached zero.
  bool Wait(const Context& ctx);
  int64_t Count() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int64_t count = 0;
  };
  // Shared so that a context callback may outlive this object.
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace kemor::base
