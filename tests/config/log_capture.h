#pragma once
// Collects the lines the configuration packages log while a test runs.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/log_tap.h"

namespace kemor::config::testing {

class LogCapture {
 public:
  LogCapture() {
    // The tap keeps its own state alive: a background task may still log after the test ends.
    prev_ = SetLogTap([st = state_](common::logging::Level, const std::string& line) {
      std::lock_guard lock(st->mu);
      st->lines.push_back(line);
    });
  }
  ~LogCapture() { SetLogTap(prev_); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(state_->mu);
    return state_->lines;
  }
  bool Has(const std::string& line) const {
    auto l = Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard lock(state_->mu);
    state_->lines.clear();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  LogTapFn prev_;
};

}  // namespace kemor::config::testing
