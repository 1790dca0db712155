#pragma once
// Captures the kit log for one scope at a chosen level, and puts the previous kit logger back after.

#include <mutex>
#include <string>
#include <vector>

#include "agent-graph/log/log.h"

namespace kemor::agent_graph::llms::testing {

class KitLogCapture {
 public:
  struct Line {
    common::logging::Level level;
    std::string message;
  };

  // level: -1 debug, 0 info.
  explicit KitLogCapture(int8_t level) : prev_(log::Current()) {
    common::logging::Config c = log::ConsoleConfig();
    c.Output = "file";
    c.Filename = "/dev/null";
    c.Level = level;
    c.EntryHook = [this](const common::logging::Entry& e, const std::vector<common::logging::Field>&, std::string_view) {
      std::lock_guard lock(mu_);
      lines_.push_back({e.level, e.message});
    };
    log::SetLogger(common::logging::NewLogger({c}));
  }
  ~KitLogCapture() { log::SetLogger(prev_); }

  std::vector<Line> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines at `level` that hold `text`.
  int Count(common::logging::Level level, const std::string& text) {
    int n = 0;
    for (const auto& l : Lines()) n += l.level == level && l.message.find(text) != std::string::npos;
    return n;
  }

 private:
  common::logging::Logger prev_;
  std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace kemor::agent_graph::llms::testing
