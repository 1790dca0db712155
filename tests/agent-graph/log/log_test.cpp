#include "agent-graph/log/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace kemor::agent_graph::log {
namespace {

struct KitLine {
  common::logging::Level level;
  std::string caller;
  std::string message;
};

// Installs a host logger that keeps every line (installed once: the host logger is never removed).
std::vector<KitLine>& HostLines() {
  static std::mutex mu;
  static std::vector<KitLine> lines;
  static bool installed = [] {
    common::logging::Config c = ConsoleConfig();
    c.Output = "file";
    c.Filename = "/dev/null";
    c.EntryHook = [](const common::logging::Entry& e, const std::vector<common::logging::Field>&, std::string_view) {
      std::lock_guard lock(mu);
      lines.push_back({e.level, e.caller, e.message});
    };
    SetLogger(common::logging::NewLogger({c}));
    return true;
  }();
  (void)installed;
  return lines;
}

TEST(KitLog, ConsoleLoggerWritesDebugAndUpWithCaller) {
  common::logging::Config c = ConsoleConfig();
  EXPECT_EQ(c.Output, "console");
  EXPECT_TRUE(c.EnableCaller);
  EXPECT_EQ(c.Level, -1);
  EXPECT_FALSE(c.EnableEncrypt);
}

TEST(KitLog, EveryCallGoesThroughTheHostLoggerWithItsCaller) {
  auto& lines = HostLines();
  lines.clear();
  base::Error err("disk full");
  log::Debug("a", "b", 1, 2, "c", err);
  const int debugLine = __LINE__ - 1;
  log::Debugf("n={}", 3);
  log::Infof("[{}] start", "node");
  log::Warnf("slow {}ms", 20);
  log::Error("failed:", err);
  const int errorLine = __LINE__ - 1;
  log::Errorf("failed: {}", err);
  log::Error(err);

  ASSERT_EQ(lines.size(), 7u);
  using common::logging::Level;
  const std::vector<std::pair<Level, std::string>> want = {
      {Level::Debug, "ab1 2cdisk full"}, {Level::Debug, "n=3"},           {Level::Info, "[node] start"},
      {Level::Warn, "slow 20ms"},        {Level::Error, "failed:disk full"}, {Level::Error, "failed: disk full"},
      {Level::Error, "disk full"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i].level, want[i].first) << i;
    EXPECT_EQ(lines[i].message, want[i].second) << i;
    EXPECT_NE(lines[i].caller.find("log_test.cpp:"), std::string::npos) << lines[i].caller;
  }
  EXPECT_EQ(lines[0].caller.substr(lines[0].caller.find(':') + 1), std::to_string(debugLine));
  EXPECT_EQ(lines[4].caller.substr(lines[4].caller.find(':') + 1), std::to_string(errorLine));
}

TEST(KitLog, JoinSpacesOnlyBetweenNonText) {
  EXPECT_EQ(detail::Join(1, 2, 3), "1 2 3");
  EXPECT_EQ(detail::Join("x", 1, std::string("y"), 2.5, true), "x1y2.5 true");
  EXPECT_EQ(detail::Join(std::string_view("a"), "b"), "ab");
}

}  // namespace
}  // namespace kemor::agent_graph::log
