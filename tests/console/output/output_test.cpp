#include "console/output/output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

#include "base/clock.h"

namespace kemor::console::output {
namespace {

// Captures standard output; restores the format and writers afterwards. Time is fixed and UTC.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_ = std::make_shared<base::FakeClock>(base::TimePoint(std::chrono::seconds(1797370667)));  // 2026-12-15 21:37:47Z
    base::SetClock(clock_);
    SetStdoutWriter([this](std::string_view s) {
      std::lock_guard lock(mu_);
      out_ += s;
    });
    SetStderrWriter([this](std::string_view s) {
      std::lock_guard lock(mu_);
      err_ += s;
    });
  }
  void TearDown() override {
    (void)SetOutputFormat("human");
    SetStdoutWriter(nullptr);
    SetStderrWriter(nullptr);
    base::SetClock(nullptr);
  }
  std::string Take() {
    std::lock_guard lock(mu_);
    return std::exchange(out_, "");
  }

  std::shared_ptr<base::FakeClock> clock_;
  std::mutex mu_;
  std::string out_, err_;
};

TEST_F(OutputTest, SetOutputFormatAcceptsOnlyTheThreeExactNames) {
  for (const char* bad : {"xml", "JSON", "Human", ""}) {
    auto st = SetOutputFormat(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().String(), fmt::format("unknown output format: {} (valid: human, json, text)", bad));
    EXPECT_EQ(GetOutputFormat(), "human");
  }
  for (const char* good : {"json", "text", "human"}) {
    ASSERT_TRUE(SetOutputFormat(good));
    EXPECT_EQ(GetOutputFormat(), good);
  }
}

TEST_F(OutputTest, PrintByFormatAndLevel) {
  struct Case {
    std::string format, level, want;
    Data data;
  };
  std::vector<Case> cases = {
      {"human", "info", "\u2139\uFE0F  hello\n", Data::object()},
      {"human", "step", "\u25B6\uFE0F  hello\n", Data::object()},
      {"human", "success", "\u2713 hello\n", Data::object()},
      {"human", "warning", "\u26A0\uFE0F  hello\n", Data::object()},
      {"human", "error", "\u274C hello\n", Data::object()},
      {"human", "other", "hello\n", Data{{"k", 1}}},
      {"text", "info", "[2026-12-15 21:37:47] [info] [cat] hello\n", Data{{"dropped", true}}},
      {"json", "info", R"({"timestamp":"2026-12-15T21:37:47Z","level":"info","category":"cat","message":"hello"})" "\n", Data::object()},
      {"json", "warning",
       R"({"timestamp":"2026-12-15T21:37:47Z","level":"warning","category":"cat","message":"hello","data":{"a":[1,2],"b":{"y":1,"z":2},"c":"x"}})" "\n",
       Data{{"c", "x"}, {"b", {{"z", 2}, {"y", 1}}}, {"a", {1, 2}}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetOutputFormat(c.format));
    Print(c.level, "cat", "hello", c.data);
    EXPECT_EQ(Take(), c.want) << c.format << " " << c.level;
  }
}

TEST_F(OutputTest, JsonEscapesHtmlCharactersSeparatorsAndInvalidUtf8) {
  ASSERT_TRUE(SetOutputFormat("json"));
  Print("info", "c", "<a href=\"x\">&</a>\u2028\u2029 \xff", Data{{"k", "<>"}});
  std::string line = Take();
  EXPECT_NE(line.find(R"(\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\u2028\u2029 )" "\uFFFD"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("data":{"k":"\u003c\u003e"})"), std::string::npos) << line;
  auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["message"], "<a href=\"x\">&</a>\u2028\u2029 \uFFFD");
}

TEST_F(OutputTest, JsonTimestampCarriesTheZoneOffset) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  ASSERT_TRUE(SetOutputFormat("json"));
  Print("info", "c", "m");
  EXPECT_EQ(nlohmann::json::parse(Take())["timestamp"], "2026-12-16T05:37:47+08:00");
}

TEST_F(OutputTest, IndexingStatusByFormat) {
  IndexingStatus full{"/w", 12, true, "running", "vp", "gp", "trigger", "Indexing started"};
  IndexingStatus bare{"/w", 0, false, "", "", "", "", "Nothing yet"};
  ASSERT_TRUE(SetOutputFormat("human"));
  PrintIndexingStatus(full);
  EXPECT_EQ(Take(), "\n[Indexing] Indexing started\n  Files: 12\n  Progress: running\n");
  PrintIndexingStatus(bare);
  EXPECT_EQ(Take(), "\n[Indexing] Nothing yet\n");
  ASSERT_TRUE(SetOutputFormat("text"));
  PrintIndexingStatus(full);
  EXPECT_EQ(Take(), "[INDEXING] workspace=/w files=12 autoIndex=true progress=running action=trigger\n");
  ASSERT_TRUE(SetOutputFormat("json"));
  PrintIndexingStatus(bare);
  EXPECT_EQ(Take(),
            R"({"workspacePath":"/w","fileCount":0,"autoIndex":false,"progress":"","vectorProgress":"","graphProgress":"","action":"","message":"Nothing yet"})"
            "\n");
}

TEST_F(OutputTest, ProjectStatusByFormat) {
  struct Case {
    std::string format;
    ProjectStatus s;
    std::string want;
  };
  std::vector<Case> cases = {
      {"human", {"/p/x", "x", "loading", "", "m"}, "\n--- Loading project: x ---\n"},
      {"human", {"/p/x", "x", "loaded", "", "ignored"}, "\u2713 Project loaded successfully\n\n"},
      {"human", {"/p/x", "x", "failed", "boom", "m"}, "\u274C Failed to load project: boom\n\n"},
      {"human", {"/p/x", "x", "other", "", "m"}, ""},
      {"text", {"/p/x", "x", "failed", "boom", "m"}, "[PROJECT] name=x status=failed error=boom\n"},
      {"text", {"/p/x", "x", "loaded", "", "m"}, "[PROJECT] name=x status=loaded\n"},
      {"json", {"/p/x", "x", "loaded", "", "m"}, R"({"projectPath":"/p/x","projectName":"x","status":"loaded","message":"m"})" "\n"},
      {"json", {"/p/x", "x", "failed", "e", "m"},
       R"({"projectPath":"/p/x","projectName":"x","status":"failed","error":"e","message":"m"})" "\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetOutputFormat(c.format));
    PrintProjectStatus(c.s);
    EXPECT_EQ(Take(), c.want) << c.format << " " << c.s.Status;
  }
}

TEST_F(OutputTest, RenderResultPrintsOneBlockAndForgetsTheRequest) {
  ResultOutput r;
  r.AddChat("r1", "Hel");
  r.AddChat("r1", "lo");
  r.AddAnalysis("r1", "step one");
  r.RenderResult("r1");
  EXPECT_EQ(Take(),
            "=== Analysis Results for Request: r1 ===\nstep one\n=== Chat Results for Request: r1 ===\nHello"
            "\r\n=== End of Chat Results ===\n=== End of Analysis Results ===\n\r\n\r\n");
  r.RenderResult("r1");  // forgotten: header and end lines only
  EXPECT_EQ(Take(), "=== Analysis Results for Request: r1 ===\n=== End of Analysis Results ===\n\r\n\r\n");
  r.AddAnalysisArray("r2", {"a", "b"});
  r.RenderResult("r2");
  EXPECT_EQ(Take(), "=== Analysis Results for Request: r2 ===\na\nb\n=== End of Analysis Results ===\n\r\n\r\n");
}

TEST_F(OutputTest, RealTimeModePrintsArraysAtOnce) {
  ResultOutput r;
  r.SetRealTimeOutput(true);
  r.AddAnalysisArray("r", {"x", "y"});
  r.AddChatArray("r", {"ab", "c"});
  EXPECT_EQ(Take(), "x\ny\nabc");
  r.AddChat("r", "kept");
  r.AddAnalysis("r", "line");
  r.RenderResult("r");
  EXPECT_EQ(Take(),
            "=== Analysis Results for Request: r ===\nline\n=== Chat Results for Request: r ===\nkept"
            "\r\n=== End of Chat Results ===\n=== End of Analysis Results ===\n\r\n\r\n");
}

TEST_F(OutputTest, CompletionQueueKeepsOneEntryPerIdInOrder) {
  ResultOutput r;
  r.MarkCompleted("b");
  r.MarkCompleted("a");
  r.MarkCompleted("b");
  EXPECT_EQ(r.CompletedOrder(), (std::vector<std::string>{"b", "a"}));
  r.RenderResult("a");
  EXPECT_EQ(r.CompletedOrder(), (std::vector<std::string>{"b"}));
  r.AddChat("c", "x");
  r.MarkCompleted("c");
  Take();
  r.RenderAllCompleted();
  EXPECT_TRUE(r.CompletedOrder().empty());
  std::string out = Take();
  EXPECT_LT(out.find("Request: b"), out.find("Request: c"));
  EXPECT_FALSE(r.RenderNextCompleted());
}

TEST_F(OutputTest, ConcurrentRequestsRenderWholeBlocks) {
  ResultOutput r;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&r, t] {
      std::string id = "req" + std::to_string(t);
      for (int i = 0; i < 50; ++i) r.AddChat(id, "x");
      r.RenderResult(id);
    });
  }
  for (auto& t : ts) t.join();
  std::string out = Take();
  for (int t = 0; t < 4; ++t) {
    std::string block = fmt::format("=== Chat Results for Request: req{} ===\n{}\r\n", t, std::string(50, 'x'));
    EXPECT_NE(out.find(block), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace kemor::console::output
