#pragma once
// Chan<T>: a closeable FIFO shared by copies of the handle. Bounded (capacity >= 1), unbounded
// (Chan<T>::Unbounded()) or unbuffered (capacity 0: Send returns once a receiver has taken the value).
// Values sent before Close are still received; after that receivers see ErrClosed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/result.h"

namespace kemor::base {

template <class T>
class Chan {
 public:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  explicit Chan(size_t capacity = 0) : s_(std::make_shared<State>(capacity)) {}
  static Chan Unbounded() { return Chan(kUnbounded); }

  // Blocks while full (unbuffered: until a receiver takes v). ErrClosed once closed; ctx's error when
  // ctx ends first (v is then not delivered).
  Status Send(const Context& ctx, T v) {
    std::unique_lock lock(s_->mu);
    if (s_->closed) return Fail(ErrClosed);
    if (s_->capacity == 0) return SendRendezvous(lock, ctx, std::move(v));
    if (s_->items.size() >= s_->capacity) {
      Waiter w(s_, ctx, lock);
      s_->not_full.wait(lock, [&] { return s_->closed || s_->items.size() < s_->capacity || w.Done(); });
      if (s_->closed) return Fail(ErrClosed);
      if (s_->items.size() >= s_->capacity) return Fail(*ctx.Err());
    }
    s_->items.push_back({std::move(v), nullptr});
    s_->not_empty.notify_one();
    return Ok();
  }
  Status Send(T v) { return Send(Background(), std::move(v)); }

  // Sends without blocking: false when full or closed (unbuffered: when no receiver is waiting).
  bool TrySend(T v) {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return false;
    if (s_->capacity == 0 ? s_->waiting_receivers <= s_->items.size() : s_->items.size() >= s_->capacity) return false;
    s_->items.push_back({std::move(v), nullptr});
    s_->not_empty.notify_one();
    return true;
  }

  // The next value; ErrClosed once closed and drained; ctx's error when ctx ends first.
  Result<T> Recv(const Context& ctx) {
    std::unique_lock lock(s_->mu);
    if (s_->items.empty() && !s_->closed) {
      Waiter w(s_, ctx, lock);
      s_->waiting_receivers++;
      s_->not_empty.wait(lock, [&] { return !s_->items.empty() || s_->closed || w.Done(); });
      s_->waiting_receivers--;
      if (s_->items.empty() && !s_->closed) return Fail(*ctx.Err());
    }
    if (s_->items.empty()) return Fail(ErrClosed);
    return Take();
  }
  // The next value, or nullopt once closed and drained.
  std::optional<T> Recv() {
    auto r = Recv(Background());
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // Like Recv(ctx) with a time-out on the process clock: ErrTimeout when it passes first.
  Result<T> RecvFor(Duration d) {
    if (auto v = TryRecv()) return std::move(*v);
    auto [ctx, cancel] = WithTimeout(Background(), d);
    auto r = Recv(ctx);
    cancel();
    if (!r && r.error().Is(ErrDeadlineExceeded)) return Fail(ErrTimeout);
    return r;
  }
  // A value if one is ready, else nullopt (also when closed and drained).
  std::optional<T> TryRecv() {
    std::lock_guard lock(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    return Take();
  }

  // Idempotent. Wakes every receiver and sender; blocked unbuffered senders get ErrClosed.
  void Close() {
    std::lock_guard lock(s_->mu);
    if (s_->closed) return;
    s_->closed = true;
    std::erase_if(s_->items, [](const Item& i) { return i.handoff != nullptr; });
    s_->not_empty.notify_all();
    s_->not_full.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(s_->mu);
    return s_->closed;
  }
  // Values waiting to be received.
  size_t Len() const {
    std::lock_guard lock(s_->mu);
    return s_->items.size();
  }
  size_t Capacity() const { return s_->capacity; }

  // Same channel (copies of one handle).
  bool operator==(const Chan& o) const { return s_ == o.s_; }

 private:
  // Set by the receiver that takes an unbuffered send's value.
  struct Handoff {
    bool taken = false;
  };
  struct Item {
    T value;
    Handoff* handoff;  // the blocked sender of an unbuffered send, or null
  };
  struct State {
    explicit State(size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;  // also: an unbuffered value was taken
    std::deque<Item> items;
    const size_t capacity;
    size_t waiting_receivers = 0;
    bool closed = false;
  };

  // Wakes this channel's waiters when ctx ends, for as long as it lives. Registered with the lock
  // dropped (OnDone may run the callback at once); callers re-check their condition afterwards.
  class Waiter {
   public:
    Waiter(const std::shared_ptr<State>& s, const Context& ctx, std::unique_lock<std::mutex>& lock) : ctx_(ctx) {
      lock.unlock();
      cb_ = ctx.OnDone([w = std::weak_ptr<State>(s)] {
        if (auto s = w.lock()) {
          std::lock_guard l(s->mu);
          s->not_empty.notify_all();
          s->not_full.notify_all();
        }
      });
      lock.lock();
    }
    bool Done() const { return ctx_.Done(); }

   private:
    const Context& ctx_;
    StopCallback cb_;
  };

  // Requires the lock and a non-empty queue.
  T Take() {
    Item item = std::move(s_->items.front());
    s_->items.pop_front();
    if (item.handoff) item.handoff->taken = true;
    s_->not_full.notify_all();
    return std::move(item.value);
  }

  Status SendRendezvous(std::unique_lock<std::mutex>& lock, const Context& ctx, T v) {
    Handoff h;
    s_->items.push_back({std::move(v), &h});
    s_->not_empty.notify_one();
    Waiter w(s_, ctx, lock);
    s_->not_full.wait(lock, [&] { return h.taken || s_->closed || w.Done(); });
    if (h.taken) return Ok();
    // Not taken: withdraw the value (Close already dropped it).
    std::erase_if(s_->items, [&](const Item& i) { return i.handoff == &h; });
    if (s_->closed) return Fail(ErrClosed);
    return Fail(*ctx.Err());
  }

  std::shared_ptr<State> s_;
};

}  // namespace kemor::base
