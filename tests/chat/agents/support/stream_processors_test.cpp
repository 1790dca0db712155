// The stream output processors: typewriter pacing on the process clock, the ask-mode apply writer and
// the chain that joins them.
#include "chat/agents/support/stream_processors.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/test_wait.h"
#include "definition/records.h"
#include "support/test_util.h"

namespace kemor::chat::agents::support {
namespace {

using base::testing::Eventually;
using namespace std::chrono_literals;

// What reached the next stage, in order.
struct Sink {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  StreamingFunc fn() {
    return [this](const base::Context&, const std::string& type, std::string_view chunk) {
      std::lock_guard lock(mu);
      got.emplace_back(type, std::string(chunk));
      return base::Status(base::Ok());
    };
  }
  size_t size() {
    std::lock_guard lock(mu);
    return got.size();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [t, c] : got) out.push_back(c);
    return out;
  }
};

class Typewriter : public ::testing::Test {
 protected:
  void SetUp() override { base::SetClock(clock_); }
  void TearDown() override {
    CleanupProcessorChain(base::Background(), "r1");
    base::SetClock(nullptr);
  }
  // One tick, then waits until the sink holds n pieces.
  void TickUntil(Sink& sink, size_t n) {
    ASSERT_TRUE(clock_->WaitForTimers(1));
    clock_->Advance(30ms);
    ASSERT_TRUE(Eventually([&] { return sink.size() >= n; })) << "have " << sink.size() << ", want " << n;
  }
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(Typewriter, PacesThreeCharactersPerTickAndLetsReasoningPass) {
  Sink sink;
  auto fn = WrapStreamingFuncWithTypewriterProcessor("r1", false, sink.fn());
  ASSERT_TRUE(fn(base::Background(), "content", "abcdefgh"));
  EXPECT_EQ(sink.size(), 0u);
  ASSERT_TRUE(fn(base::Background(), "reasoning", "think"));
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"think"}));  // ahead of the queued text
  TickUntil(sink, 2);
  TickUntil(sink, 3);
  TickUntil(sink, 4);
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"think", "abc", "def", "gh"}));
}

TEST_F(Typewriter, SmallChunksLeaveWholeAndAFlushEndsThePacing) {
  Sink sink;
  auto fn = WrapStreamingFuncWithTypewriterProcessor("r1", false, sink.fn());
  ASSERT_TRUE(fn(base::Background(), "content", "xyz"));          // 3 bytes
  ASSERT_TRUE(fn(base::Background(), "content", "\xe4\xb8\xad\xe6\x96\x87"));  // 2 characters, 6 bytes
  ASSERT_TRUE(fn(base::Background(), "content", "12345"));
  TickUntil(sink, 1);
  ASSERT_TRUE(FlushTypewriterProcessor("r1", base::Background()));
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"xyz", "\xe4\xb8\xad\xe6\x96\x87" "12345"}));
  ASSERT_TRUE(fn(base::Background(), "content", "after flush"));
  EXPECT_EQ(sink.texts().back(), "after flush");  // straight through, no tick needed
}

TEST_F(Typewriter, CleanupDeliversTheRestOnceAndForgetsTheRequest) {
  Sink sink;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto fn = WrapStreamingFuncWithTypewriterProcessor("r1", false, sink.fn());
  ASSERT_TRUE(fn(ctx, "content", "abcdefgh"));
  cancel();
  EXPECT_EQ(RegisteredTypewriters(), 1u);
  CleanupTypewriterProcessor(base::Background(), "r1");
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"abcdefgh"}));
  EXPECT_EQ(RegisteredTypewriters(), 0u);
  CleanupTypewriterProcessor(base::Background(), "r1");  // nothing left: no second delivery
  EXPECT_EQ(sink.size(), 1u);
}

TEST_F(Typewriter, InvalidUtf8KeepsItsPlaceBehindQueuedText) {
  Sink sink;
  auto chain = ProcessorChain("r1", false, false, "agent", false, "", sink.fn());
  ASSERT_TRUE(chain(base::Background(), "content", "abcdef"));
  ASSERT_TRUE(chain(base::Background(), "content", "\xff\xfe"));
  EXPECT_EQ(sink.size(), 0u);
  TickUntil(sink, 1);
  TickUntil(sink, 2);
  TickUntil(sink, 3);
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"abc", "def", "\xff\xfe"}));
}

TEST(TextSmoother, FirstTickSizeAndEmptyTicks) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  TextSmoother s;
  EXPECT_EQ(s.GetNextOutput(), "");
  s.UpdateText(std::string(70, 'x'));
  EXPECT_EQ(s.calculateOutputLength(base::Now()), 2);  // 70 / 3.5 * 0.1 * 1
  EXPECT_EQ(s.GetNextOutput(), "xx");
  EXPECT_EQ(s.GetAndClearRemainingContent().size(), 68u);
  EXPECT_FALSE(s.HasRemaining());
  base::SetClock(nullptr);
}

class AskApply : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("proj/src/a.go", "package a\n");
    outside_ = dir_.Write("elsewhere/b.go", "package b\n");
    ctx_ = definition::WithWorkspace(base::Background(), definition::NewWorkspaceInfo((dir_.Path() / "proj").string()));
  }
  void TearDown() override { CleanupAskApplyWriterProcessor(base::Background(), "r1"); }
  kemor::testing::TempDir dir_{"askapply"};
  std::string outside_;
  base::Context ctx_;
};

TEST_F(AskApply, RewritesHeadersLineByLine) {
  const std::string joined = (dir_.Path() / "proj" / "src/a.go").string();
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;
    std::string flushed;  // what a flush hands on afterwards
  };
  const std::vector<Case> cases = {
      {"plain text passes in one call", {"hello\nworld"}, {"hello\nworld"}, ""},
      {"header split over chunks", {"``", "`go|CODE_EDIT_BLOCK|src/a.go\ncode\n"},
       {"```go|CODE_EDIT_BLOCK|" + joined + "\ncode\n"}, ""},
      {"missing file loses the marker", {"```go|CODE_EDIT_BLOCK|nope.go\n"}, {"```go\n"}, ""},
      {"file outside the workspace loses the marker", {"```go|CODE_EDIT_BLOCK|" + outside_ + "\n"}, {"```go\n"}, ""},
      {"a parent-relative path that escapes loses the marker", {"```go|CODE_EDIT_BLOCK|../elsewhere/b.go\n"}, {"```go\n"}, ""},
      {"last piece that may become a header is held", {"x\n```pyt"}, {"x\n"}, "```pyt"},
      {"short last piece is sent", {"x\nab"}, {"x\nab"}, ""},
      {"line without marker unchanged", {"```sql\n"}, {"```sql\n"}, ""},
  };
  for (const auto& c : cases) {
    Sink sink;
    auto fn = WrapStreamingFuncWithApplyEditCodeBlockProcessor("r1", sink.fn());
    for (const auto& piece : c.in) ASSERT_TRUE(fn(ctx_, "content", piece)) << c.name;
    EXPECT_EQ(sink.texts(), c.out) << c.name;
    ASSERT_TRUE(FlushAskApplyProcessor("r1", ctx_));
    auto all = sink.texts();
    if (c.flushed.empty()) {
      EXPECT_EQ(all.size(), c.out.size()) << c.name;
    } else {
      EXPECT_EQ(all.back(), c.flushed) << c.name;
    }
  }
}

TEST_F(AskApply, ChainUsesTheWriterOnlyInAskModeWithTools) {
  Sink sink;
  auto chain = ProcessorChain("r1", true, false, "chat", true, "", sink.fn());
  ASSERT_TRUE(chain(ctx_, "content", "```go|CODE_EDIT_BLOCK|missing.go\n"));
  Sink plain;
  auto agent = ProcessorChain("r2", true, false, "agent", true, "", plain.fn());
  ASSERT_TRUE(agent(ctx_, "content", "```go|CODE_EDIT_BLOCK|missing.go\n"));
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"```go\n"}));
  EXPECT_EQ(plain.texts(), (std::vector<std::string>{"```go|CODE_EDIT_BLOCK|missing.go\n"}));
  CleanupProcessorChain(base::Background(), "r2");
}

}  // namespace
}  // namespace kemor::chat::agents::support
