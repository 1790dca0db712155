// Guarded tasks write their starts and ends into a running trace, and nothing when none runs.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "core/stable/stable.h"
#include "profiler-kit/runtime/trace.h"

namespace kemor::core::stable {
namespace {

class TraceSink final : public profiler_kit::crypto::WriteCloser {
 public:
  base::Result<size_t> Write(std::string_view d) override {
    text.append(d);
    return d.size();
  }
  base::Status Close() override { return base::Ok(); }
  std::string text;
};

void RunGuarded(const char* scene, bool crash) {
  std::promise<void> done;
  GoSafe(base::Background(), [&done, crash] {
    struct Signal {
      std::promise<void>& p;
      ~Signal() { p.set_value(); }
    } signal{done};
    if (crash) throw std::runtime_error("task failed");
  }, scene);
  done.get_future().wait();
}

TEST(GuardedTaskTrace, StartsAndEndsOfTasksRunningWhileTracing) {
  RunGuarded("before", false);
  TraceSink sink;
  ASSERT_TRUE(profiler_kit::runtime::StartTrace(&sink).has_value());
  RunGuarded("system", false);
  RunGuarded("crashing \"x\"", true);
  // the end line is written after the task's function returned
  for (int i = 0; i < 2000 && profiler_kit::runtime::TraceEvents() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(profiler_kit::runtime::StopTrace().has_value());
  RunGuarded("after", false);
  const std::regex start(R"(\{"ts":\d+,"ev":"start","id":(\d+),"tid":\d+,"scene":"([^"\\]|\\.)*"\})");
  const std::regex end(R"(\{"ts":\d+,"ev":"end","id":(\d+),"tid":\d+\})");
  std::vector<std::string> lines;
  std::istringstream in(sink.text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u) << sink.text;
  EXPECT_EQ(lines[0], "kemor-trace 1");
  int starts = 0, ends = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    starts += std::regex_match(lines[i], start);
    ends += std::regex_match(lines[i], end);
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 2);
  EXPECT_NE(sink.text.find(R"("scene":"system")"), std::string::npos);
  EXPECT_NE(sink.text.find(R"("scene":"crashing \"x\"")"), std::string::npos);
  EXPECT_EQ(sink.text.find("before"), std::string::npos);
  EXPECT_EQ(sink.text.find("after"), std::string::npos);
}

}  // namespace
}  // namespace kemor::core::stable
