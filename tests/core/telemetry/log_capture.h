#pragma once
// Installs the process default logger once, with a hook that keeps every line as "LEVEL message".

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/logging.h"
#include "support/test_util.h"

namespace kemor::testlog {

class LogCapture {
 public:
  static LogCapture& Get() {
    static LogCapture* c = new LogCapture();
    return *c;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines starting with prefix ("ERROR recover from crash.").
  std::vector<std::string> Matching(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  bool Has(const std::string& line) {
    auto ls = Lines();
    return std::find(ls.begin(), ls.end(), line) != ls.end();
  }
  // Waits (real time, bounded) until a line with the prefix shows up.
  bool WaitFor(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (!Matching(prefix).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  LogCapture() {
    common::logging::Config c;
    c.Output = "file";
    // Removed at exit; the capture itself lives on for the logger's hook.
    static kemor::testing::TempDir log_dir{"ktlog"};
    c.Filename = log_dir.File("telemetry.log");
    c.Level = -1;
    c.EntryHook = [this](const common::logging::Entry& e, const std::vector<common::logging::Field>&, std::string_view) {
      static const char* names[] = {"DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL"};
      std::lock_guard lock(mu_);
      lines_.push_back(std::string(names[static_cast<int>(e.level) + 1]) + " " + e.message);
    };
    common::logging::InitDefaultLogger({c});
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace kemor::testlog
