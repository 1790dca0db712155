#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kemor::base {
namespace detail {

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<TimePoint> deadline;
  uint64_t next_id = 0;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Link to the parent's state, dropped when this one is cancelled.
  StopCallback parent_link;
  std::shared_ptr<Timer> timer;

  void Cancel(const Error& e) {
    std::map<uint64_t, std::function<void()>> run;
    std::shared_ptr<Timer> t;
    StopCallback link;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = e;
      run.swap(callbacks);
      t = std::move(timer);
      link = std::move(parent_link);
    }
    cv.notify_all();
    if (t) t->Stop();
    link.Release();
    for (auto& [id, fn] : run) fn();
  }

  // Registers fn; returns 0 and runs nothing when already done (the caller runs it).
  uint64_t Add(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (done) return 0;
    uint64_t id = ++next_id;
    callbacks.emplace(id, std::move(fn));
    return id;
  }
};

struct ContextNode {
  std::shared_ptr<const ContextNode> parent;  // for values
  std::shared_ptr<CancelState> cancel;        // nearest cancellable state, or null
  const void* key = nullptr;
  std::any value;
};

}  // namespace detail

using detail::CancelState;
using detail::ContextNode;

StopCallback& StopCallback::operator=(StopCallback&& o) noexcept {
  if (this != &o) {
    Release();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

bool StopCallback::Release() {
  if (id_ == 0) return false;
  uint64_t id = std::exchange(id_, 0);
  auto s = state_.lock();
  state_.reset();
  if (!s) return false;
  std::lock_guard lock(s->mu);
  return s->callbacks.erase(id) > 0;
}

Context::Context() : node_(std::make_shared<const ContextNode>()) {}

bool Context::Done() const {
  if (!node_->cancel) return false;
  std::lock_guard lock(node_->cancel->mu);
  return node_->cancel->done;
}

std::optional<Error> Context::Err() const {
  if (!node_->cancel) return std::nullopt;
  std::lock_guard lock(node_->cancel->mu);
  return node_->cancel->err;
}

std::optional<TimePoint> Context::Deadline() const {
  if (!node_->cancel) return std::nullopt;
  std::lock_guard lock(node_->cancel->mu);
  return node_->cancel->deadline;
}

void Context::Wait() const {
  if (!node_->cancel) {
    // Never done: block forever, as a receive from a nil channel would.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  }
  std::unique_lock lock(node_->cancel->mu);
  node_->cancel->cv.wait(lock, [&] { return node_->cancel->done; });
}

bool Context::WaitFor(Duration d) const {
  if (!node_->cancel) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(node_->cancel->mu);
  return node_->cancel->cv.wait_for(lock, d, [&] { return node_->cancel->done; });
}

StopCallback Context::OnDone(std::function<void()> fn) const {
  if (!node_->cancel) return {};
  uint64_t id = node_->cancel->Add(fn);
  if (id == 0) {
    fn();
    return {};
  }
  return StopCallback(node_->cancel, id);
}

const std::any* Context::Lookup(const void* key) const {
  for (const ContextNode* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

namespace {

std::shared_ptr<CancelState> NewChildState(const std::shared_ptr<CancelState>& parent) {
  auto state = std::make_shared<CancelState>();
  if (!parent) return state;
  std::optional<Error> parent_err;
  {
    std::lock_guard lock(parent->mu);
    state->deadline = parent->deadline;
    if (parent->done) parent_err = parent->err;
  }
  if (parent_err) {
    state->Cancel(*parent_err);
    return state;
  }
  std::weak_ptr<CancelState> weak = state;
  std::weak_ptr<CancelState> weak_parent = parent;
  uint64_t id = parent->Add([weak, weak_parent] {
    auto child = weak.lock();
    auto p = weak_parent.lock();
    if (!child || !p) return;
    std::optional<Error> e;
    {
      std::lock_guard lock(p->mu);
      e = p->err;
    }
    child->Cancel(e.value_or(ErrCanceled));
  });
  if (id == 0) {
    std::lock_guard lock(parent->mu);
    state->Cancel(parent->err.value_or(ErrCanceled));
    return state;
  }
  std::lock_guard lock(state->mu);
  state->parent_link = StopCallback(parent, id);
  return state;
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [ctx, cancel] = WithCancelCause(parent);
  return {ctx, [cancel = std::move(cancel)] { cancel(ErrCanceled); }};
}

std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context& parent) {
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  node->cancel = NewChildState(parent.node_->cancel);
  std::weak_ptr<CancelState> weak = node->cancel;
  Context ctx(std::move(node));
  return {ctx, [weak](Error e) {
            if (auto s = weak.lock()) s->Cancel(e);
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& state = ctx.node_->cancel;
  bool sooner = false;
  {
    std::lock_guard lock(state->mu);
    if (!state->done && (!state->deadline || deadline < *state->deadline)) {
      state->deadline = deadline;
      sooner = true;
    }
  }
  if (sooner) {
    auto wait = deadline - GetClock().Now();
    if (wait <= Duration(0)) {
      state->Cancel(ErrDeadlineExceeded);
    } else {
      std::weak_ptr<CancelState> weak = state;
      auto timer = GetClock().AfterFunc(std::chrono::duration_cast<Duration>(wait), [weak] {
        if (auto s = weak.lock()) s->Cancel(ErrDeadlineExceeded);
      });
      std::lock_guard lock(state->mu);
      if (state->done) {
        timer->Stop();
      } else {
        state->timer = std::move(timer);
      }
    }
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, GetClock().Now() + std::chrono::duration_cast<TimePoint::duration>(timeout));
}

Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  return Context(std::move(node));
}

Context WithValueAny(const Context& parent, const void* key, std::any value) {
  auto node = std::make_shared<ContextNode>();
  node->parent = parent.node_;
  node->cancel = parent.node_->cancel;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

bool SleepFor(const Context& ctx, Duration d) {
  if (ctx.Done()) return false;
  if (d <= Duration(0)) return true;
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    bool cancelled = false;
  };
  auto wake = std::make_shared<Wake>();
  auto timer = GetClock().AfterFunc(d, [wake] {
    std::lock_guard lock(wake->mu);
    wake->fired = true;
    wake->cv.notify_all();
  });
  auto stop = ctx.OnDone([wake] {
    std::lock_guard lock(wake->mu);
    wake->cancelled = true;
    wake->cv.notify_all();
  });
  std::unique_lock lock(wake->mu);
  wake->cv.wait(lock, [&] { return wake->fired || wake->cancelled; });
  bool ok = wake->fired && !wake->cancelled;
  lock.unlock();
  timer->Stop();
  return ok;
}

}  // namespace kemor::base
