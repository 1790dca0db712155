#include "storage/database/chat_orm.h"

#include <future>

#include "db_fixture.h"
#include "storage/database/field_crypt.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ChatOrm : public dbtest::OpenDb {
 protected:
  void TearDown() override {
    SetDbEncryptKey("");
    OpenDb::TearDown();
  }
  static ChatRecord Rec(std::string id, std::string session, int64_t at, std::string task = "FREE_INPUT") {
    ChatRecord r;
    r.requestId = std::move(id);
    r.sessionId = std::move(session);
    r.chatTask = std::move(task);
    r.gmtCreate = at;
    r.question = "q-" + r.requestId;
    r.answer = "a-" + r.requestId;
    return r;
  }
  static ChatSession Sess(std::string id, std::string type, int64_t modified, std::string parent = "") {
    ChatSession s;
    s.sessionId = std::move(id);
    s.userId = "u1";
    s.orgId = "o1";
    s.sessionTitle = "t";
    s.projectId = "p";
    s.sessionType = std::move(type);
    s.gmtModified = modified;
    s.parentSessionId = std::move(parent);
    return s;
  }
  static ChatMessage Msg(std::string id, std::string session, std::string request, int64_t at) {
    ChatMessage m;
    m.id = std::move(id);
    m.sessionId = std::move(session);
    m.requestId = std::move(request);
    m.content = "content " + m.id;
    m.gmtCreate = at;
    return m;
  }
  int Count(const std::string& table, const std::string& where) {
    return std::stoi(Raw("SELECT count(*) FROM " + table + " WHERE " + where).at(0));
  }
};

TEST_F(ChatOrm, EncryptedFieldsAreCipherTextOnDiskAndPlainWhenRead) {
  auto records = ChatRecordTemplate();
  ChatRecord r = Rec("r1", "s1", 1);
  r.question = "0123456789abcdef";  // one whole block: padding adds a second
  r.chatContext = "";
  r.reasoningContent = "why";
  r.systemRoleContent = "plain role";
  ASSERT_TRUE(records->InsertChat(r));

  auto raw = Raw("SELECT question FROM chat_record").at(0);
  EXPECT_EQ(raw.size(), 44u);
  EXPECT_EQ(Raw("SELECT chat_context FROM chat_record").at(0), "");
  EXPECT_EQ(Raw("SELECT system_role_content FROM chat_record").at(0), "plain role");
  EXPECT_NE(Raw("SELECT answer FROM chat_record").at(0), r.answer);

  auto got = records->GetChat(r);
  ASSERT_TRUE(got) << got.error().String();
  EXPECT_EQ(got->question, r.question);
  EXPECT_EQ(got->answer, r.answer);
  EXPECT_EQ(got->chatContext, "");
  EXPECT_EQ(got->reasoningContent, "why");

  ChatMessage m = Msg("m1", "s1", "r1", 1);
  ASSERT_TRUE(ChatMessageTemplate()->InsertChatMessage(true, m));
  EXPECT_NE(Raw("SELECT content FROM chat_message").at(0), m.content);
  auto msgs = ChatMessageTemplate()->ListChatMessageByRequest("r1");
  ASSERT_TRUE(msgs);
  ASSERT_EQ(msgs->size(), 1u);
  EXPECT_EQ(msgs->at(0).content, m.content);

  ASSERT_TRUE(TaskTreeTemplate()->InsertTaskTree(TaskTree{"s1", R"({"tasks":[]})", 1, 1}));
  EXPECT_NE(Raw("SELECT task_tree_json FROM task_tree").at(0), R"({"tasks":[]})");
  EXPECT_EQ(TaskTreeTemplate()->GetTaskTreeBySessionId("s1")->taskTreeJson, R"({"tasks":[]})");
}

TEST_F(ChatOrm, KeyComesFromSettingAndUnusableKeyFailsEveryWrite) {
  EXPECT_EQ(DbEncryptKey(), "Hn4vKd8Tm2Lr6Xs9");
  SetDbEncryptKey("short");
  EXPECT_FALSE(ChatRecordTemplate()->InsertChat(Rec("r1", "s1", 1)));
  EXPECT_FALSE(ChatMessageTemplate()->InsertChatMessage(true, Msg("m1", "s1", "r1", 1)));
  EXPECT_FALSE(ChatMessageTemplate()->UpdateChatMessageContent("m1", "x"));
  EXPECT_FALSE(TaskTreeTemplate()->InsertTaskTree(TaskTree{"s1", "tree", 1, 1}));
  EXPECT_FALSE(SupabaseTokenTemplate()->UpsertToken(SupabaseToken{"u", "o", "secret", 1, 0, 0}));
  // Nothing reached the file, in clear or otherwise.
  EXPECT_EQ(Count("chat_record", "1"), 0);
  EXPECT_EQ(Count("chat_message", "1"), 0);
  EXPECT_EQ(Count("task_tree", "1"), 0);
  EXPECT_EQ(Count("supabase_token", "1"), 0);
}

TEST_F(ChatOrm, ValuesThatDoNotDecryptAreErrorsNotEmptyText) {
  struct Case {
    const char* name;
    std::function<std::string()> stored;
  };
  const Case cases[] = {
      {"not base64", [] { return std::string("plain old text"); }},
      {"partial block", [] { return std::string("AAAAAAAA"); }},  // 6 bytes
      {"other key", [] {
         SetDbEncryptKey("0000000000000000");
         auto c = doEncrypt("secret words");
         SetDbEncryptKey("");
         return *c;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawExec("DELETE FROM chat_record");
    const std::string stored = c.stored();
    RawExec("INSERT INTO chat_record (request_id, session_id, chat_task, question, gmt_create) VALUES ('r1','s1','X','" +
            stored + "', 1)");
    auto got = ChatRecordTemplate()->GetChat(Rec("r1", "s1", 1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().String(), "decrypt error");
    // Session lists keep what is stored rather than blanking it.
    auto list = ChatRecordTemplate()->GetSessionChats("s1", PageInfoAll);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).question, stored);
  }
}

TEST_F(ChatOrm, RunsOfHistoryClearMarkersCollapse) {
  const std::vector<std::string> tasks = {"FREE_INPUT", kSessionHistoryClear, kSessionHistoryClear, "FREE_INPUT",
                                          kSessionHistoryClear};
  for (size_t i = 0; i < tasks.size(); ++i) {
    ASSERT_TRUE(ChatRecordTemplate()->InsertChat(Rec("r" + std::to_string(i), "s1", int64_t(i), tasks[i])));
  }
  auto list = ChatRecordTemplate()->GetSessionChats("s1", PageInfoAll);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& r : *list) ids.push_back(r.requestId);
  EXPECT_THAT(ids, ElementsAre("r0", "r1", "r3", "r4"));
  EXPECT_EQ(list->at(0).question, "q-r0");

  auto page = ChatRecordTemplate()->GetSessionChats("s1", PageInfo{2, 2});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ(page->at(0).requestId, "r2");
  EXPECT_THAT(*ChatRecordTemplate()->ListSessionChatsIdBefore("s1", "r3", 2), ElementsAre("r2", "r1"));
  EXPECT_THAT(*ChatRecordTemplate()->ListLatestSessionChatsId("s1", 1), ElementsAre("r4"));
  EXPECT_EQ(*ChatRecordTemplate()->CountSessionChats("s1"), 5);
}

TEST_F(ChatOrm, LookupsOfMissingRows) {
  auto s = ChatSessionTemplate()->GetChatSession("nope");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(sqlite::ErrNoRows));
  for (const std::string id : {"", "nope"}) {
    // an empty record, compared by its JSON form
    EXPECT_EQ(definition::Json(ChatSessionTemplate()->GetSessionByParentToolCallId(id).value()), definition::Json(ChatSession{}));
    EXPECT_EQ(definition::Json(ChatRecordTemplate()->GetRecordByParentToolCallId(id).value()), definition::Json(ChatRecord{}));
  }
  EXPECT_EQ(SupabaseTokenTemplate()->GetToken("u", "o").value(), std::nullopt);
  EXPECT_TRUE(TaskTreeTemplate()->GetTaskTreeBySessionId("x").error().Is(sqlite::ErrNoRows));
}

TEST_F(ChatOrm, SessionListsTakeModeFromTheFirstRecord) {
  ChatSession a = Sess("a", "assistant", 2);
  a.mode = "chat";
  ChatSession b = Sess("b", "assistant", 1);
  b.mode = "stored";
  ASSERT_TRUE(ChatSessionTemplate()->InsertChatSession(a));
  ASSERT_TRUE(ChatSessionTemplate()->InsertChatSession(b));
  ASSERT_TRUE(ChatSessionTemplate()->InsertChatSession(Sess("hidden", "inline", 3)));
  ChatRecord r = Rec("r1", "a", 1);
  r.mode = "agent";
  ASSERT_TRUE(ChatRecordTemplate()->InsertChat(r));
  auto list = ChatSessionTemplate()->ListChatSessions("u1", "o1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sessionId, "a");
  EXPECT_EQ(list[0].mode, "agent");
  ASSERT_EQ(list[0].chatRecords.size(), 1u);
  EXPECT_EQ(list[0].chatRecords[0].question, "q-r1");
  EXPECT_EQ(list[1].mode, "stored");
  EXPECT_THAT(list[1].chatRecords, IsEmpty());
}

TEST_F(ChatOrm, UpdateChatMovesTheSessionAndRunsHooksOnPlainCopies) {
  ASSERT_TRUE(ChatSessionTemplate()->InsertChatSession(Sess("s1", "assistant", 5)));
  std::vector<std::string> seen;
  ChatRecordTemplate()->AddHookBeforeUpdate([&](const ChatRecord& r) -> Status {
    seen.push_back(r.question);
    return base::Fail("hook failed");  // never stops the write
  });
  ChatRecord r = Rec("r1", "s1", 1);
  ASSERT_TRUE(ChatRecordTemplate()->InsertChat(r));
  r.answer = "new answer";
  ASSERT_TRUE(ChatRecordTemplate()->UpdateChat(r));
  EXPECT_THAT(seen, ElementsAre("q-r1"));
  EXPECT_EQ(ChatRecordTemplate()->GetChat(r)->answer, "new answer");
  EXPECT_GT(ChatSessionTemplate()->GetChatSession("s1")->gmtModified, 5);
  // Writes report their failures.
  EXPECT_FALSE(ChatRecordTemplate()->InsertChat(r));  // duplicate key
  EXPECT_FALSE(ChatSessionTemplate()->InsertChatSession(Sess("s1", "assistant", 5)));
}

TEST_F(ChatOrm, MessageHooksAreSkippedOnRequestAndAsyncHooksSeePlainText) {
  int sync_calls = 0;
  ChatMessageTemplate()->AddHookBeforeCreate([&](const ChatMessage&) -> Status {
    ++sync_calls;
    return base::Ok();
  });
  std::promise<std::string> got;
  AddAsyncHookBeforeCreateChatMessage([&](const ChatMessage& m) -> Status {
    got.set_value(m.content);
    return base::Ok();
  });
  ASSERT_TRUE(ChatMessageTemplate()->InsertChatMessage(true, Msg("m0", "s", "r", 1)));
  EXPECT_EQ(sync_calls, 0);
  ASSERT_TRUE(ChatMessageTemplate()->InsertChatMessage(false, Msg("m1", "s", "r", 2)));
  EXPECT_EQ(sync_calls, 1);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "content m1");
}

TEST_F(ChatOrm, MessageUpdatesAndOrder) {
  auto t = ChatMessageTemplate();
  ASSERT_TRUE(t->InsertChatMessage(true, Msg("late", "s", "r", 9)));
  ASSERT_TRUE(t->InsertChatMessage(true, Msg("early", "s", "r", 1)));
  ASSERT_TRUE(t->UpdateChatMessageToolResult("early", "s", "tool out"));
  ASSERT_TRUE(t->UpdateChatMessageSummary("early", "sum"));
  ASSERT_TRUE(t->UpdateChatMessageSummaryModified("early", 77));
  ASSERT_TRUE(t->UpdateChatMessageContent("late", "rewritten"));
  auto list = t->ListChatMessageBySession("s");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).id, "early");
  EXPECT_EQ(list->at(0).toolResult, "tool out");
  EXPECT_EQ(list->at(0).summary, "sum");
  EXPECT_EQ(list->at(0).summaryModified, 77);
  EXPECT_EQ(list->at(1).content, "rewritten");
  ASSERT_TRUE(t->RemoveChatMessageSummary("early"));
  EXPECT_EQ(t->GetChatMessageById("early")->at(0).summary, "");
  ASSERT_TRUE(t->DeleteChatMessage("s", "r"));
  EXPECT_THAT(*t->ListChatMessageBySession("s"), IsEmpty());
}

TEST_F(ChatOrm, PurgeDeletesExpiredSessionsWithTheirRecordsAndMessages) {
  const int64_t now = base::UnixMillis(std::chrono::system_clock::now());
  const int64_t old = now - int64_t(7) * 31 * 24 * 3600 * 1000;
  auto sessions = ChatSessionTemplate();
  for (const auto& s : {Sess("chat", "chat", old), Sess("asst", "assistant", old), Sess("fresh", "assistant", now),
                        Sess("chat-sub", "assistant", now, "chat"), Sess("asst-sub", "assistant", now, "asst")}) {
    ASSERT_TRUE(sessions->InsertChatSession(s));
  }
  for (const std::string s : {"chat", "asst", "fresh", "chat-sub", "asst-sub"}) {
    ChatRecord r = Rec("r-" + s, s, 1);
    if (s.ends_with("-sub")) r.parentSessionId = s.substr(0, s.size() - 4);
    ASSERT_TRUE(ChatRecordTemplate()->InsertChat(r));
    ASSERT_TRUE(ChatMessageTemplate()->InsertChatMessage(true, Msg("m-" + s, s, "r-" + s, 1)));
  }
  auto expired = sessions->GetExpiredChatSessions();
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->size(), 2u);

  ASSERT_TRUE(sessions->ClearExpiredChatSessions());
  EXPECT_THAT(Raw("SELECT session_id FROM chat_session ORDER BY session_id"), ElementsAre("chat-sub", "fresh"));
  EXPECT_THAT(Raw("SELECT session_id FROM chat_record ORDER BY session_id"), ElementsAre("chat-sub", "fresh"));
  EXPECT_THAT(Raw("SELECT session_id FROM chat_message ORDER BY session_id"), ElementsAre("chat-sub", "fresh"));
}

TEST_F(ChatOrm, ClearingAUsersSessionsDeletesTheirRecordsAndMessages) {
  ASSERT_TRUE(ChatSessionTemplate()->InsertChatSession(Sess("a", "assistant", 1)));
  ChatSession other = Sess("b", "assistant", 1);
  other.userId = "u2";
  ASSERT_TRUE(ChatSessionTemplate()->InsertChatSession(other));
  for (const std::string s : {"a", "b"}) {
    ASSERT_TRUE(ChatRecordTemplate()->InsertChat(Rec("r-" + s, s, 1)));
    ASSERT_TRUE(ChatMessageTemplate()->InsertChatMessage(true, Msg("m-" + s, s, "r-" + s, 1)));
  }
  ASSERT_TRUE(ChatSessionTemplate()->ClearUserChatSessions("u1"));
  EXPECT_THAT(Raw("SELECT session_id FROM chat_session"), ElementsAre("b"));
  EXPECT_THAT(Raw("SELECT session_id FROM chat_record"), ElementsAre("b"));
  EXPECT_THAT(Raw("SELECT session_id FROM chat_message"), ElementsAre("b"));
}

TEST_F(ChatOrm, DeletingASessionTakesItsRecordsMessagesAndSubSessions) {
  auto sessions = ChatSessionTemplate();
  for (const auto& s : {Sess("gone", "chat", 1), Sess("kept", "chat", 1), Sess("gone-sub", "chat", 1, "gone")}) {
    ASSERT_TRUE(sessions->InsertChatSession(s));
  }
  for (const std::string s : {"gone", "kept", "gone-sub"}) {
    ChatRecord r = Rec("r-" + s, s, 1);
    if (s == "gone-sub") r.parentSessionId = "gone";
    ASSERT_TRUE(ChatRecordTemplate()->InsertChat(r));
    ASSERT_TRUE(ChatMessageTemplate()->InsertChatMessage(true, Msg("m-" + s, s, "r-" + s, 1)));
  }
  ASSERT_TRUE(sessions->DeleteChatSession("gone"));
  for (const std::string table : {"chat_session", "chat_record", "chat_message"}) {
    EXPECT_THAT(Raw("SELECT session_id FROM " + table), ElementsAre("kept")) << table;
  }

  // A failing step leaves every row in place.
  RawExec("CREATE TRIGGER no_msg_delete BEFORE DELETE ON chat_message BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(sessions->DeleteChatSession("kept"));
  for (const std::string table : {"chat_session", "chat_record", "chat_message"}) {
    EXPECT_THAT(Raw("SELECT session_id FROM " + table), ElementsAre("kept")) << table;
  }
}

TEST_F(ChatOrm, TokenUpsertKeepsFirstCreationTime) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  auto tokens = SupabaseTokenTemplate();
  ASSERT_TRUE(tokens->UpsertToken(SupabaseToken{"u", "o", "tok-1", 100, 0, 0}));
  const int64_t first = base::UnixMillis(fake->Now());
  fake->Advance(std::chrono::seconds(5));
  ASSERT_TRUE(tokens->UpsertToken(SupabaseToken{"u", "o", "tok-2", 200, 0, 0}));
  base::SetClock(nullptr);
  auto t = tokens->GetToken("u", "o");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->AccessToken, "tok-2");
  EXPECT_EQ((*t)->ExpiresAt, 200);
  EXPECT_EQ((*t)->GmtCreate, first);
  EXPECT_EQ((*t)->GmtModified, first + 5000);
  EXPECT_NE(Raw("SELECT access_token FROM supabase_token").at(0), "tok-2");
}

TEST_F(ChatOrm, FailedWritesOfSessionsRecordsAndMessagesAreReturned) {
  ChatSession sess;
  sess.sessionId = "s1";
  const std::pair<const char*, std::function<base::Status()>> writes[] = {
      {"session", [&] { return ChatSessionTemplate()->InsertChatSession(sess); }},
      {"record", [] { return ChatRecordTemplate()->InsertChat(Rec("r1", "s1", 1)); }},
      {"message", [] { return ChatMessageTemplate()->InsertChatMessage(true, Msg("m1", "s1", "r1", 1)); }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(write());
    EXPECT_FALSE(write());  // the same primary key again
  }
  RawExec("DROP TABLE chat_session");
  EXPECT_FALSE(ChatSessionTemplate()->UpdateChatSession(sess));
  EXPECT_FALSE(ChatSessionTemplate()->UpdateChatSessionTitle("s1", "t"));
}

}  // namespace
}  // namespace kemor::storage::database
