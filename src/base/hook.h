#pragma once
// A function installed at start by a package higher up (a provider, a listener, a tap) and called by
// the package that owns the hook. Installing and calling may happen on any thread; the function is
// called outside the hook's lock, so it may take locks of its own.

#include <memory>
#include <mutex>
#include <utility>

namespace kemor::base {

template <class F>
class Hook {
 public:
  // Installs f (an empty function removes it) and gives back what was installed before.
  F Set(F f) {
    auto p = f ? std::make_shared<const F>(std::move(f)) : nullptr;
    std::lock_guard lock(mu_);
    std::swap(p, fn_);
    return p ? *p : F{};
  }
  // The installed function, or null.
  std::shared_ptr<const F> Get() const {
    std::lock_guard lock(mu_);
    return fn_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const F> fn_;
};

}  // namespace kemor::base
