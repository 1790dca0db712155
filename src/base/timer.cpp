#include "base/timer.h"

#include <mutex>

#include "base/task_pool.h"

namespace kemor::base {
namespace {

class CtxTimer : public Timer, public std::enable_shared_from_this<CtxTimer> {
 public:
  explicit CtxTimer(std::function<void()> fn) : fn_(std::move(fn)) {}

  void Start(const Context& ctx, Duration d) {
    ctx_ = ctx;
    auto self = shared_from_this();
    auto timer = GetClock().AfterFunc(d, [self] { self->Fire(); });
    {
      std::lock_guard lock(mu_);
      clock_timer_ = timer;
    }
    auto cb = ctx.OnDone([w = std::weak_ptr<CtxTimer>(self)] {
      if (auto s = w.lock()) s->Stop();
    });
    std::lock_guard lock(mu_);
    if (!settled_) ctx_cb_ = std::move(cb);
    // else: cb is released as it goes out of scope (after the lock, see below).
  }

  bool Stop() override {
    std::shared_ptr<Timer> timer;
    StopCallback cb;
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (settled_) return false;
      settled_ = true;
      timer = std::move(clock_timer_);
      cb = std::move(ctx_cb_);
      fn = std::move(fn_);
    }
    if (timer) timer->Stop();
    return true;
  }

 private:
  void Fire() {
    std::function<void()> fn;
    StopCallback cb;
    {
      std::lock_guard lock(mu_);
      if (settled_) return;
      settled_ = true;
      if (ctx_.Done()) fn_ = nullptr;  // ended just now; its callback is on the way
      fn = std::move(fn_);
      cb = std::move(ctx_cb_);
      clock_timer_.reset();
    }
    if (fn) Go(std::move(fn));
  }

  Context ctx_;
  std::mutex mu_;
  bool settled_ = false;  // fired or stopped
  std::function<void()> fn_;
  std::shared_ptr<Timer> clock_timer_;
  StopCallback ctx_cb_;
};

class CtxTicker : public Ticker, public std::enable_shared_from_this<CtxTicker> {
 public:
  CtxTicker(Duration period, std::function<void()> fn)
      : period_(period > Duration(0) ? period : std::chrono::milliseconds(1)), fn_(std::move(fn)) {}

  void Start(const Context& ctx) {
    ctx_ = ctx;
    auto cb = ctx.OnDone([w = std::weak_ptr<CtxTicker>(shared_from_this())] {
      if (auto s = w.lock()) s->Stop();
    });
    std::lock_guard lock(mu_);
    if (stopped_) return;
    ctx_cb_ = std::move(cb);
    next_due_ = GetClock().Now() + std::chrono::duration_cast<TimePoint::duration>(period_);
    ArmLocked();
  }

  void Stop() override {
    std::shared_ptr<Timer> timer;
    StopCallback cb;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      timer = std::move(timer_);
      cb = std::move(ctx_cb_);
    }
    if (timer) timer->Stop();
  }

 private:
  void ArmLocked() {
    auto self = shared_from_this();
    timer_ = GetClock().AfterFunc(std::chrono::duration_cast<Duration>(next_due_ - GetClock().Now()),
                                  [self] { self->Tick(); });
  }

  void Tick() {
    {
      std::lock_guard lock(mu_);
      if (stopped_ || ctx_.Done()) return;
      timer_.reset();
    }
    Go([self = shared_from_this()] { self->Run(); });
  }

  void Run() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
    }
    try {
      fn_();
    } catch (...) {
      // A failing run does not end the ticker.
    }
    std::lock_guard lock(mu_);
    if (stopped_) return;
    // Next tick on the original schedule, skipping those missed while fn ran.
    auto now = GetClock().Now();
    auto step = std::chrono::duration_cast<TimePoint::duration>(period_);
    next_due_ += step;
    if (next_due_ <= now) next_due_ += step * ((now - next_due_) / step + 1);
    ArmLocked();
  }

  Context ctx_;
  const Duration period_;
  const std::function<void()> fn_;
  std::mutex mu_;
  bool stopped_ = false;
  TimePoint next_due_;
  std::shared_ptr<Timer> timer_;
  StopCallback ctx_cb_;
};

}  // namespace

std::shared_ptr<Timer> AfterFunc(const Context& ctx, Duration d, std::function<void()> fn) {
  auto t = std::make_shared<CtxTimer>(std::move(fn));
  if (ctx.Done()) {
    t->Stop();
    return t;
  }
  t->Start(ctx, d);
  return t;
}

std::shared_ptr<Ticker> Every(const Context& ctx, Duration period, std::function<void()> fn) {
  auto t = std::make_shared<CtxTicker>(period, std::move(fn));
  t->Start(ctx);
  return t;
}

}  // namespace kemor::base
