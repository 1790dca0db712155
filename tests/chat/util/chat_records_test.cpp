#include "chat/util/chat_records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/user_info.h"
#include "chat/service/session_service.h"
#include "chat/service/working_space_state.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::chat::util {
namespace {

namespace db = storage::database;
using definition::Json;

class ChatRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.Path() / "db");
    auto opened = db::InitDatabaseWithPath((home_.Path() / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    service::InitSessionService();
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = "u1";
    auth::SetCachedUserInfo(u);
  }
  void TearDown() override {
    auth::SetCachedUserInfo(nullptr);
    db::Close();
  }
  static void Session(const std::string& id, const std::string& type) {
    db::ChatSession s;
    s.sessionId = id;
    s.userId = "u1";
    s.sessionType = type;
    ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(s));
  }
  static void Record(const std::string& session, const std::string& request, int64_t at, const std::string& extra = "") {
    db::ChatRecord r;
    r.sessionId = session;
    r.requestId = request;
    r.chatTask = "FREE_INPUT";
    r.gmtCreate = at;
    r.extra = extra;
    ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
  }
  static void Message(const std::string& session, const std::string& request, const std::string& id) {
    definition::ChatMessage m;
    m.id = id;
    m.sessionId = session;
    m.requestId = request;
    m.role = "user";
    ASSERT_TRUE(db::ChatMessageTemplate()->InsertChatMessage(true, m));
  }
  static std::set<std::string> MessageRequests(const std::string& session) {
    std::set<std::string> out;
    auto ms = db::ChatMessageTemplate()->ListChatMessageBySession(session);
    if (ms) {
      for (const auto& m : *ms) out.insert(m.requestId);
    }
    return out;
  }

  kemor::testing::TempDir home_{"kchatrec"};
};

TEST_F(ChatRecords, OrphanMessagesAreCleanedOutsideQuestSessions) {
  Session("a", "assistant");
  Record("a", "r1", 1);
  Message("a", "r1", "m1");
  Message("a", "r9", "m2");
  Message("a", "r9", "m3");
  Session("q", "quest");
  Record("q", "r1q", 1);
  Message("q", "r9q", "m4");
  ASSERT_TRUE(CleanOrphanChatMessages(base::Background(), "a"));
  EXPECT_EQ(MessageRequests("a"), (std::set<std::string>{"r1"}));
  ASSERT_TRUE(CleanOrphanChatMessages(base::Background(), "q"));
  EXPECT_EQ(MessageRequests("q"), (std::set<std::string>{"r9q"}));
  EXPECT_TRUE(CleanOrphanChatMessages(base::Background(), "no-such-session"));
}

TEST_F(ChatRecords, CleaningFromARequestRemovesItAndEverythingAfter) {
  Session("a", "assistant");
  for (int i = 1; i <= 4; ++i) {
    Record("a", "r" + std::to_string(i), i);
    Message("a", "r" + std::to_string(i), "m" + std::to_string(i));
  }
  auto none = CleanChatMessages(base::Background(), "a", "unknown");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  auto n = CleanChatMessages(base::Background(), "a", "r3");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(MessageRequests("a"), (std::set<std::string>{"r1", "r2"}));
  definition::AskParams ask;
  ask.sessionId = "a";
  auto last = GetLastChatRecord(ask);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->requestId, "r2");
  ask.sessionId = "empty";
  ASSERT_FALSE(GetLastChatRecord(ask));
  EXPECT_EQ(GetLastChatRecord(ask).error().String(), "no valid history");
}

TEST_F(ChatRecords, ImagesComeFromTheAskOrTheHistory) {
  const Json image = Json::array({{{"name", "image"}, {"selectedItem", {{"extra", {{"imgUrl", "https://i/a.png"}}}}}}});
  const Json notText = Json::array({{{"name", "image"}, {"selectedItem", {{"extra", {{"imgUrl", 1}}}}}}});
  Session("img", "assistant");
  Record("img", "r1", 1, Json{{"context", image}}.dump());
  Session("plain", "assistant");
  Record("plain", "r2", 1, Json{{"context", notText}}.dump());
  struct Case {
    const char* name;
    std::string session;
    Json context;
    bool want;
  };
  const Case cases[] = {
      {"an image in the ask", "plain", image, true},
      {"an image url that is no text", "plain", notText, false},
      {"an image in the history", "img", nullptr, true},
      {"no images anywhere", "plain", nullptr, false},
      {"no history", "nobody", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    definition::AskParams ask;
    if (!c.context.is_null()) ask.extra["context"] = c.context;
    EXPECT_EQ(HasImage(c.session, ask), c.want);
  }
}

TEST_F(ChatRecords, MessagesAreCleanedFromAMessageOnRequestByRequest) {
  Session("a", "assistant");
  for (const char* r : {"r1", "r2", "r3"}) Record("a", r, r[1]);
  Message("a", "r1", "m1");
  Message("a", "r2", "m2");
  Message("a", "r2", "m3");
  Message("a", "r3", "m4");
  Message("a", "r3", "m5");
  auto none = CleanChatMessagesByMessageTable(base::Background(), "a", "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  auto n = CleanChatMessagesByMessageTable(base::Background(), "a", "m3");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);  // r2 and r3, each once
  EXPECT_EQ(MessageRequests("a"), (std::set<std::string>{"r1"}));
}

TEST_F(ChatRecords, TheStoredQuestionFollowsTheTask) {
  struct Case {
    std::string task, question;
    Json context;
    std::string want;
  };
  const Case cases[] = {
      {"FREE_INPUT", "", Json{{"text", "hi"}, {"code", "x"}}, "hi"},
      {"FREE_INPUT", "asked", Json{{"text", "hi"}}, "asked"},
      {"RETRY_TASK", "", Json{{"text", "hi"}, {"code", "x"}}, "x"},
      {"EXPLAIN_CODE", "", Json{{"code", "int a;"}, {"language", "c"}}, "EXPLAIN_CODE\n``` c\nint a;\n```"},
      {"EXPLAIN_CODE", "", Json("not a map"), "EXPLAIN_CODE\n``` \n\n```"},
  };
  for (const auto& c : cases) {
    definition::AskParams ask;
    ask.chatTask = c.task;
    ask.questionText = c.question;
    ask.chatContext = c.context;
    EXPECT_EQ(getUserQuery(ask), c.want) << c.task;
  }

  // An agent-mode assistant ask records the remote ask's task; the extra gains the definition type.
  definition::RemoteChatAsk remote;
  remote.chat_task = "REMOTE_TASK";
  remote.session_type = "assistant";
  remote.system_role_content = "sys";
  remote.chat_context = Json{{"text", "hi"}};
  definition::ChatSession session;
  session.sessionId = "a";
  definition::ChatAskExtraParams flags;
  flags.IntentionType = "common_agent";
  definition::AskParams ask;
  ask.requestId = "rec1";
  ask.chatTask = "FREE_INPUT";
  ask.sessionType = "assistant";
  ask.mode = "agent";
  ask.chatContext = Json{{"text", "hi"}};
  Session("a", "assistant");
  DoRecordChat(remote, flags, session, ask);
  definition::ChatRecord key;
  key.sessionId = "a";
  key.requestId = "rec1";
  auto stored = db::ChatRecordTemplate()->GetChat(key);
  ASSERT_TRUE(stored) << stored.error().String();
  EXPECT_EQ(stored->chatTask, "REMOTE_TASK");
  EXPECT_EQ(stored->question, "hi");
  EXPECT_EQ(stored->systemRoleContent, "sys");
  EXPECT_EQ(stored->intentionType, "common_agent");
  EXPECT_EQ(Json::parse(stored->extra),
            Json({{"intentionType", "common_agent"}, {"sessionType", "assistant"}, {"mode", "agent"}, {"taskDefinitionType", ""}}));
}

// Which stored turns outlive the clear: those up to the current snapshot's turn.
TEST_F(ChatRecords, InvalidSnapshotsTakeTheTurnsAfterTheCurrentOne) {
  struct Case {
    const char* name;
    bool current;
    std::string snapshotId, snapshotRecord;
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"no current snapshot", false, "", "", {"r1", "r2", "r3"}},
      {"current on the last turn", true, "s1", "r3", {"r1", "r2", "r3"}},
      {"current on an unknown turn", true, "s1", "zz", {"r1", "r2", "r3"}},
      {"current on the first turn", true, "s1", "r1", {"r1"}},
      {"current on the middle turn", true, "s1", "r2", {"r1", "r2"}},
      // Without a turn and with nothing cleared after it, the session starts over from its first turn.
      {"current without a turn", true, "s1", "", {}},
  };
  // Request ids are unique over sessions: each case's turns carry its session's name.
  for (const auto& c : cases) {
    const std::string session = std::string("s-") + c.name;
    auto id = [&](const std::string& r) { return session + "/" + r; };
    for (int i = 1; i <= 3; ++i) {
      const std::string r = "r" + std::to_string(i);
      if (i == 1) Session(session, "assistant");
      Record(session, id(r), i);
      Message(session, id(r), id(r) + "m");
    }
    if (c.current) {
      definition::Snapshot snap;
      snap.id = c.snapshotId;
      snap.sessionId = session;
      snap.ChatRecordId = c.snapshotRecord.empty() ? "" : id(c.snapshotRecord);
      service::SetCurrentSnapshot(session, snap);
    }
    ClearInvalidSnapshot(base::Background(), session, "agent");
    std::set<std::string> left;
    for (const auto& r : c.left) left.insert(id(r));
    EXPECT_EQ(MessageRequests(session), left) << c.name;
    auto records = service::SessionServiceManager()->GetAllSessionRecords(session);
    ASSERT_TRUE(records);
    std::set<std::string> kept;
    for (const auto& r : *records) kept.insert(r.requestId);
    EXPECT_EQ(kept, left) << c.name;
    service::DelCurrentSnapshot(session);
  }
}

}  // namespace
}  // namespace kemor::chat::util
