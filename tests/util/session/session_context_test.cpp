#include "util/session/session_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

namespace kemor::util::session {
namespace {

SessionFlowContext File(std::string path) { return {std::string(SessionFlowFileContext), std::move(path), 1, nullptr}; }

std::vector<std::string> FileKeys(const std::string& id) {
  std::vector<std::string> out;
  auto got = GetSessionContexts(id, SessionFlowFileContext);
  EXPECT_TRUE(got);
  for (const auto& c : *got) out.push_back(c.ContextKey);
  return out;
}

class SessionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<base::FakeClock>();
    base::SetClock(clock_);
    ResetSessionContexts();
  }
  void TearDown() override {
    ResetSessionContexts();
    base::SetClock(nullptr);
  }
  std::shared_ptr<base::FakeClock> clock_;
};

TEST_F(SessionContextTest, RoundsAndTypes) {
  AddSessionContext("s", {File("a")}, false);  // no round yet: starts the first
  AddSessionContext("s", {File("b")}, false);
  AddSessionContext("s", {{std::string(SessionFlowToolCallResultContext), std::string(SessionContextKeySearchCodebase), 1,
                           nlohmann::json::array({"chunk"})}},
                    true);
  AddSessionContext("s", {File("c")}, true);
  EXPECT_EQ(FileKeys("s"), (std::vector<std::string>{"a", "b", "c"}));
  auto tools = GetSessionContexts("s", SessionFlowToolCallResultContext).value();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].ContextValue, nlohmann::json::array({"chunk"}));
  EXPECT_TRUE(GetSessionContexts("other", SessionFlowFileContext).value().empty());
  EXPECT_TRUE(GetSessionContexts("s", "session_flow").value().empty());  // exact type only
  auto empty = GetSessionContexts("", SessionFlowFileContext);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().String(), "session id is empty");
  AddSessionContext("", {File("x")}, true);
  EXPECT_TRUE(GetSessionContexts("x", SessionFlowFileContext).value().empty());
}

TEST_F(SessionContextTest, KeepsSixteenRounds) {
  for (int i = 1; i <= 17; ++i) AddSessionContext("s", {File(std::to_string(i))}, true);
  std::vector<std::string> want;
  for (int i = 2; i <= 17; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(FileKeys("s"), want);
  // Appending to the last round does not drop any.
  AddSessionContext("s", {File("17b")}, false);
  want.push_back("17b");
  EXPECT_EQ(FileKeys("s"), want);
}

TEST_F(SessionContextTest, ExpiresThirtyMinutesAfterLastWrite) {
  AddSessionContext("s", {File("a")}, true);
  clock_->Advance(std::chrono::minutes(29));
  AddSessionContext("s", {File("b")}, false);
  clock_->Advance(std::chrono::minutes(29));
  EXPECT_EQ(FileKeys("s"), (std::vector<std::string>{"a", "b"}));
  clock_->Advance(std::chrono::minutes(2));
  EXPECT_TRUE(FileKeys("s").empty());
  // A write after expiry starts over.
  AddSessionContext("s", {File("c")}, false);
  EXPECT_EQ(FileKeys("s"), (std::vector<std::string>{"c"}));
}

TEST_F(SessionContextTest, ConcurrentAdditionsAreNotLost) {
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        AddSessionContext("shared", {File(std::to_string(t) + ":" + std::to_string(i))}, false);
        AddSessionContext("s" + std::to_string(t), {File("x")}, i % 3 == 0);
        (void)GetSessionContexts("shared", SessionFlowFileContext);
      }
    });
  }
  for (auto& th : threads) th.join();
  // All additions went to the one round of "shared": none may be lost.
  EXPECT_EQ(FileKeys("shared").size(), static_cast<size_t>(kThreads * kEach));
}

TEST(QuestSession, Ids) {
  struct C {
    const char* id;
    bool quest;
    const char* task;
  };
  for (const C& c : {
           C{"task-42.session.execution", true, "task-42"},
           C{"task-42", false, ""},
           C{"task-1.session.execution.session.execution", true, "task-1"},
           C{"x-task-1.session.execution", false, ""},
           C{"task-.session.executionX", true, "task-X"},
           C{"", false, ""},
       }) {
    EXPECT_EQ(IsQuestLongRunningSession(c.id), c.quest) << c.id;
    EXPECT_EQ(GetTaskIdBySessionId(c.id), c.task) << c.id;
  }
}

}  // namespace
}  // namespace kemor::util::session
