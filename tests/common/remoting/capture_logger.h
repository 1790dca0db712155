#pragma once
// A remoting logger that keeps every line as "LEVEL message".
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/remoting/logging/logger.h"

namespace kemor::remoting_testing {

class CaptureLogger final : public common::remoting::logging::Logger {
 public:
  void Debug(std::string_view m) override { Add("DEBUG", m); }
  void Info(std::string_view m) override { Add("INFO", m); }
  void Warn(std::string_view m) override { Add("WARN", m); }
  void Error(std::string_view m) override { Add("ERROR", m); }
  bool Has(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Add(const char* level, std::string_view m) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(level) + " " + std::string(m));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kemor::remoting_testing
