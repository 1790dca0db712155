#include "base/wait_group.h"

#include <stdexcept>

namespace kemor::base {

void WaitGroup::Add(int64_t n) {
  std::lock_guard lock(s_->mu);
  if (s_->count + n < 0) throw std::logic_error("negative WaitGroup counter");
  s_->count += n;
  if (s_->count == 0) s_->cv.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->count == 0; });
}

bool WaitGroup::Wait(const Context& ctx) {
  auto stop = ctx.OnDone([w = std::weak_ptr<State>(s_)] {
    if (auto s = w.lock()) {
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    }
  });
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->count == 0 || ctx.Done(); });
  return s_->count == 0;
}

int64_t WaitGroup::Count() const {
  std::lock_guard lock(s_->mu);
  return s_->count;
}

}  // namespace kemor::base
