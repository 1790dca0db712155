// The metrics store of evaluation mode.
#include "context-search-engine/pkg/eval_metrics/metrics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "context-search-engine/pkg/eval_metrics/eval_mode.h"

namespace kemor::context_search_engine::pkg::eval_metrics {
namespace {

class MetricsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    wasOn_ = IsEvalMode();
    SetEvalModeForTest(true);
  }
  void TearDown() override { SetEvalModeForTest(wasOn_); }
  bool wasOn_ = false;
};

TEST_F(MetricsStore, StoresPerCallStepAndName) {
  AddStepData("m-call", "grep_code", "grep_code_success", false);
  AddStepData("m-call", "grep_code", "grep_code_input", Json{{"regex", "x"}});
  AddStepData("m-call", "read_file", "read_file_success", true);
  AddStepData("m-call", "grep_code", "grep_code_success", true);  // replaces
  EXPECT_EQ(GetStepData("m-call", "grep_code", "grep_code_success"), Json(true));
  EXPECT_EQ(GetStepData("m-call", "grep_code", "grep_code_input"), (Json{{"regex", "x"}}));
  EXPECT_FALSE(GetStepData("m-call", "grep_code", "grep_code_output_string").has_value());
  EXPECT_FALSE(GetStepData("m-call", "list_dir", "list_dir_success").has_value());
  EXPECT_FALSE(GetStepData("m-other", "grep_code", "grep_code_success").has_value());
  EXPECT_EQ(GetCallMetrics("m-call"),
            (Json{{"grep_code", {{"grep_code_input", {{"regex", "x"}}}, {"grep_code_success", true}}},
                  {"read_file", {{"read_file_success", true}}}}));
}

TEST_F(MetricsStore, EmptyCallIdAndEvaluationModeOffStoreNothing) {
  AddStepData("", "grep_code", "grep_code_success", true);
  EXPECT_EQ(GetCallMetrics(""), Json::object());
  SetEvalModeForTest(false);
  AddStepData("m-off", "grep_code", "grep_code_success", true);
  EXPECT_EQ(GetCallMetrics("m-off"), Json::object());
}

TEST_F(MetricsStore, RecordsKeepTheirKeys) {
  Json chunk;
  to_json(chunk, FormatChunk{"/a", "text", 3, 4, 1});
  EXPECT_EQ(chunk, (Json{{"file_path", "/a"}, {"content", "text"}, {"start_line", 3}, {"end_line", 4}, {"rank", 1}}));
  Json input;
  to_json(input, SearchReplaceInput{"/a", {{std::nullopt, std::string("n"), true}}, "go", "e"});
  EXPECT_EQ(input, (Json{{"file_path", "/a"},
                         {"replacements", Json::array({{{"original_text", nullptr}, {"new_text", "n"}, {"replace_all", true}}})},
                         {"language", "go"},
                         {"explanation", "e"}}));
}

// Captures of parallel tool calls write and read the store at once.
TEST_F(MetricsStore, ParallelCallsKeepEveryValue) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string id = "m-par-" + std::to_string(t) + "-" + std::to_string(i);
        AddStepData(id, "grep_code", "grep_code_success", false);
        AddStepData(id, "grep_code", "grep_code_token_cost", i);
        (void)GetCallMetrics("m-par-" + std::to_string((t + 1) % kThreads) + "-" + std::to_string(i));
        AddStepData(id, "grep_code", "grep_code_success", true);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; i += 37) {
      const std::string id = "m-par-" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(GetCallMetrics(id), (Json{{"grep_code", {{"grep_code_success", true}, {"grep_code_token_cost", i}}}})) << id;
    }
  }
}

}  // namespace
}  // namespace kemor::context_search_engine::pkg::eval_metrics
