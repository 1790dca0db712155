#pragma once
// Context: cancellation, deadline and request-scoped values, passed by value down every call chain
// that may block. Copies share state. Derive children with WithCancel/WithTimeout/WithValue.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace kemor::base {

namespace detail {
struct CancelState;
struct ContextNode;
}  // namespace detail

// A typed key for context values. Define one per value, as a constant of the owning package:
//   inline const ContextKey<std::string> kTraceIdKey{"trace_id"};
template <class T>
struct ContextKey {
  const char* name;
};

// Unregisters an OnDone callback when destroyed (or on Release()).
class StopCallback {
 public:
  StopCallback() = default;
  StopCallback(std::weak_ptr<detail::CancelState> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  StopCallback(StopCallback&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
  StopCallback& operator=(StopCallback&& o) noexcept;
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;
  ~StopCallback() { Release(); }
  // Removes the callback; true when it had not run yet.
  bool Release();

 private:
  std::weak_ptr<detail::CancelState> state_;
  uint64_t id_ = 0;
};

using CancelFunc = std::function<void()>;

class Context {
 public:
  // The background context: never cancelled, no values.
  Context();

  // True once cancelled or past its deadline.
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done (or the cause given to the cancel), else nullopt.
  std::optional<Error> Err() const;
  std::optional<TimePoint> Deadline() const;

  // Blocks until done. WaitFor: until done or `d` passes (real time); true when done.
  void Wait() const;
  bool WaitFor(Duration d) const;

  // Runs fn once when the context is done (at once, on this thread, when it already is). fn must be
  // short: it runs on the cancelling thread. Keep the returned handle alive as long as fn may run.
  [[nodiscard]] StopCallback OnDone(std::function<void()> fn) const;

  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    const std::any* v = Lookup(&key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

 private:
  explicit Context(std::shared_ptr<const detail::ContextNode> node) : node_(std::move(node)) {}
  const std::any* Lookup(const void* key) const;
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
  friend Context WithoutCancel(const Context& parent);
  friend Context WithValueAny(const Context& parent, const void* key, std::any value);

  std::shared_ptr<const detail::ContextNode> node_;
};

inline Context Background() { return Context(); }

// A child cancelled by the returned function or when the parent is done.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// Same, but the cancel function takes the error that Err() will report.
std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context& parent);
// A child that is also cancelled at `deadline` (ErrDeadlineExceeded), measured on the process clock.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
// Keeps the parent's values but is never cancelled and has no deadline.
Context WithoutCancel(const Context& parent);

Context WithValueAny(const Context& parent, const void* key, std::any value);
template <class T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return WithValueAny(parent, &key, std::any(std::move(value)));
}

// Sleeps for d on the process clock; false when ctx ended first.
bool SleepFor(const Context& ctx, Duration d);

}  // namespace kemor::base
