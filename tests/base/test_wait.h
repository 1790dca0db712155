#pragma once
// Real-time polling for tests whose progress happens on other threads (not clock driven).

#include <chrono>
#include <thread>

namespace kemor::base::testing {

// True once cond() holds; gives up after `limit`.
template <class F>
bool Eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kemor::base::testing
