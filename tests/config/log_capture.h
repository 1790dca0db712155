#pragma once
// Collects the lines the configuration packages log while a test runs.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "config/log_tap.h"

namespace kemor::config::testing {

class LogCapture {
 public:
  LogCapture() {
    prev_ = SetLogTap([this](common::logging::Level, const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { SetLogTap(prev_); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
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
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  LogTapFn prev_;
};

}  // namespace kemor::config::testing
