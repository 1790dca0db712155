#include <gtest/gtest.h>

#include <filesystem>

#include "auth/user_info.h"
#include "chat/chains/agent_chains.h"
#include "chat/service/session_service.h"
#include "core/errors/errors.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::chains {
namespace {

namespace rdb = storage::database;
using definition::Json;

class RetryChat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.Path() / "db");
    auto opened = rdb::InitDatabaseWithPath((home_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    service::InitSessionService();
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    auth::SetCachedUserInfo(u);
    rdb::ChatSession s;
    s.sessionId = "s";
    s.userId = "u1";
    s.sessionType = "assistant";
    ASSERT_TRUE(rdb::ChatSessionTemplate()->InsertChatSession(s));
  }
  void TearDown() override {
    auth::SetCachedUserInfo(nullptr);
    rdb::Close();
  }
  // A finished turn with its question, task and answer, and one stored message of the given role.
  static void Turn(const std::string& request, int64_t at, const std::string& question, const std::string& role,
                   const std::string& content) {
    rdb::ChatRecord r;
    r.sessionId = "s";
    r.requestId = request;
    r.chatTask = "CODE_GENERATE";
    r.question = question;
    r.answer = "old answer";
    r.gmtCreate = at;
    ASSERT_TRUE(rdb::ChatRecordTemplate()->InsertChat(r));
    definition::ChatMessage m;
    m.id = request + "-m";
    m.sessionId = "s";
    m.requestId = request;
    m.role = role;
    m.content = content;
    ASSERT_TRUE(rdb::ChatMessageTemplate()->InsertChatMessage(true, m));
  }
  static definition::AskParams Retry(const std::string& text) {
    definition::AskParams ask;
    ask.sessionId = "s";
    ask.requestId = "new";
    ask.sessionType = "assistant";
    ask.mode = "agent";
    ask.chatTask = "RETRY_TASK";
    ask.questionText = "Retry";
    ask.chatContext = {{"text", text}};
    return ask;
  }
  static std::vector<definition::ChatRecord> Records() {
    auto r = service::SessionServiceManager()->GetAllSessionRecords("s");
    return r ? *r : std::vector<definition::ChatRecord>{};
  }

  kemor::testing::TempDir home_{"kretry"};
};

TEST_F(RetryChat, TheLastTurnIsStoredAgainUnderTheNewRequest) {
  Turn("r1", 1, "first", "user", Json{{"role", "user"}, {"content", "first"}}.dump());
  Turn("r2", 2, "fix it", "user", Json{{"role", "user"}, {"content", "fix it"}}.dump());
  auto ask = Retry("fix it");
  ASSERT_TRUE(retryChat(base::Background(), ask, "new"));
  EXPECT_EQ(ask.questionText, "fix it");
  EXPECT_EQ(ask.chatTask, "CODE_GENERATE");
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].requestId, "r1");
  EXPECT_EQ(records[1].requestId, "new");
  EXPECT_EQ(records[1].question, "fix it");
  EXPECT_EQ(records[1].answer, "");
  auto oldMessages = service::SessionServiceManager()->GetChatMessageByRequest("r2");
  ASSERT_TRUE(oldMessages);
  EXPECT_TRUE(oldMessages->empty());
}

TEST_F(RetryChat, AnUnmatchedRetryIsANewFreeInputTurn) {
  struct Case {
    const char* name;
    bool history;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{"no history", false, "fix it"}, {"another question", true, "other"}}) {
    for (const auto& r : Records()) ASSERT_TRUE(service::SessionServiceManager()->DeleteChat("s", r.requestId));
    if (c.history) Turn("r1", 1, "fix it", "user", Json{{"role", "user"}, {"content", "fix it"}}.dump());
    auto ask = Retry(c.text);
    ASSERT_TRUE(retryChat(base::Background(), ask, "new")) << c.name;
    EXPECT_EQ(ask.chatTask, "FREE_INPUT") << c.name;
    auto records = Records();
    ASSERT_FALSE(records.empty()) << c.name;
    EXPECT_EQ(records.back().requestId, "new") << c.name;
    EXPECT_EQ(records.back().chatTask, "FREE_INPUT") << c.name;
  }
}

TEST_F(RetryChat, AMissingOrBrokenUserMessageFailsWith40400) {
  struct Case {
    const char* name;
    std::string role, content, message;
  };
  const std::vector<Case> cases = {
      {"no user message", "assistant", Json{{"role", "assistant"}, {"content", "a"}}.dump(),
       "retry task without history  user message"},
      {"unreadable user message", "user", "{broken", "retry task without history messages"},
  };
  for (const auto& c : cases) {
    for (const auto& r : Records()) ASSERT_TRUE(service::SessionServiceManager()->DeleteChat("s", r.requestId));
    Turn("r1", 1, "fix it", c.role, c.content);
    auto ask = Retry("fix it");
    auto s = retryChat(base::Background(), ask, "new");
    ASSERT_FALSE(s) << c.name;
    auto [u, unified] = core::errors::IsUnifiedError(s.error());
    ASSERT_TRUE(unified) << c.name;
    EXPECT_EQ(u->Code, 40400) << c.name;
    EXPECT_EQ(u->Message, c.message) << c.name;
    ASSERT_EQ(Records().size(), 1u) << c.name;
    EXPECT_EQ(Records()[0].requestId, "r1") << c.name;
  }
}

TEST(CleanChatMessage, AnEmptyRequestCleansNothing) {
  EXPECT_TRUE(cleanChatMessage(base::Background(), "s", ""));
}

}  // namespace
}  // namespace kemor::chat::chains
