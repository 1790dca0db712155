#include "chat/service/session_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "auth/user_info.h"
#include "base/clock.h"
#include "chat/experts/team_storage.h"
#include "core/telemetry/log_capture.h"
#include "extension/hook/transcript.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"
#include "util/folders.h"
#include "util/offload.h"
#include "util/plan_image.h"

namespace kemor::chat::service {
namespace {

namespace db = storage::database;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

base::TimePoint LocalTime(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

using ::kemor::testing::ScopedEnv;

class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.Path() / "cache" / "db");
    auto opened = db::InitDatabaseWithPath((home_.Path() / "cache" / "db" / "local.db").string());
    ASSERT_TRUE(opened) << opened.error().String();
    InitSessionService();
    store_ = SessionServiceManager();
    ASSERT_NE(store_, nullptr);
    LogIn("u1");
  }
  void TearDown() override {
    SetWorkingSpaceSessionClear(nullptr);
    auth::SetCachedUserInfo(nullptr);
    base::SetClock(nullptr);
    db::Close();
  }
  static void LogIn(const std::string& uid) {
    auto u = std::make_shared<auth::ZarnUserInfo>();
    u->Uid = uid;
    u->OrgId = "o1";
    auth::SetCachedUserInfo(u);
  }
  static ChatSession Sess(const std::string& id, const std::string& uri, int64_t modified = 1) {
    ChatSession s;
    s.sessionId = id;
    s.userId = "u1";
    s.orgId = "o1";
    s.projectUri = uri;
    s.sessionType = "chat";
    s.gmtCreate = modified;
    s.gmtModified = modified;
    return s;
  }
  void AddRecord(const std::string& session, const std::string& id, int64_t at, const std::string& task = "FREE_INPUT",
                 int64_t finish = 0) {
    ChatRecord r;
    r.sessionId = session;
    r.requestId = id;
    r.chatTask = task;
    r.gmtCreate = at;
    r.finishStatus = finish;
    r.question = "q-" + id;
    ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
  }
  static std::vector<std::string> Ids(const base::Result<std::vector<ChatRecord>>& r) {
    std::vector<std::string> out;
    if (r) {
      for (const auto& x : *r) out.push_back(x.requestId);
    }
    return out;
  }
  static std::vector<std::string> Ids(const std::vector<ChatSession>& v) {
    std::vector<std::string> out;
    for (const auto& x : v) out.push_back(x.sessionId);
    return out;
  }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  kemor::testing::TempDir home_{"ksess"};
  ScopedEnv kemorHome_{"KEMOR_HOME", home_.Path().string()};
  ScopedEnv userHome_{"HOME", (home_.Path() / "user").string()};
  std::shared_ptr<ChatSessionServiceManager> store_;
};

TEST_F(SessionStore, HistoryStartsAfterTheLastClearMarker) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, int64_t>> records;  // id, task, finish status
    std::vector<std::string> history, records_after, all;
  } cases[] = {
      {"marker then a failed turn",
       {{"A", "FREE_INPUT", 0}, {"M", "SESSION_HISTORY_CLEAR", 0}, {"B", "FREE_INPUT", 1}, {"C", "FREE_INPUT", 0}},
       {"C"},
       {"B", "C"},
       {"A", "M", "B", "C"}},
      {"two markers in a row count as one",
       {{"A", "FREE_INPUT", 0}, {"M1", "SESSION_HISTORY_CLEAR", 0}, {"M2", "SESSION_HISTORY_CLEAR", 0}, {"B", "FREE_INPUT", 0}},
       {"B"},
       {"B"},
       {"A", "M1", "B"}},
      {"newest is a marker", {{"A", "FREE_INPUT", 0}, {"M", "SESSION_HISTORY_CLEAR", 0}}, {}, {}, {"A", "M"}},
      {"no marker", {{"A", "FREE_INPUT", 0}, {"B", "FREE_INPUT", 1}}, {"A"}, {"A", "B"}, {"A", "B"}},
      {"no records", {}, {}, {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sid = "s" + std::to_string(n++);
    int64_t at = 1;
    for (const auto& [id, task, finish] : c.records) AddRecord(sid, sid + id, at++, task, finish);
    auto prefixed = [&](std::vector<std::string> ids) {
      for (auto& id : ids) id = sid + id;
      return ids;
    };
    EXPECT_EQ(Ids(store_->GetSessionRecordsForHistoryBuild(sid)), prefixed(c.history)) << c.name;
    EXPECT_EQ(Ids(store_->GetSessionRecords(sid)), prefixed(c.records_after)) << c.name;
    EXPECT_EQ(Ids(store_->GetAllSessionRecords(sid)), prefixed(c.all)) << c.name;
  }
}

TEST_F(SessionStore, ProjectListsKeepTheFirstFolderAndTheirCaps) {
  // 55 sessions of the project and 3 of another, interleaved; newest first by modification.
  for (int i = 0; i < 55; ++i) store_->CheckCreateChatSession(Sess(fmt::format("p{:02}", i), "file:///w", 1000 + i));
  for (int i = 0; i < 3; ++i) store_->CheckCreateChatSession(Sess(fmt::format("o{}", i), "file:///w/", 1030 + i));
  definition::WorkspaceFolder folder{"file:///w", "w"};
  auto listed = store_->ListAllChatSessions({folder}, false);
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().sessionId, "p54");
  EXPECT_EQ(listed.back().sessionId, "p05");
  EXPECT_EQ(store_->ListAllChatSessionsByProjectUri("file:///w", -1).size(), 50u);
  EXPECT_EQ(store_->ListAllChatSessionsByProjectUri("file:///w", 40).size(), 40u);
  EXPECT_EQ(store_->ListAllChatSessionsByProjectUri("file:///w", 100).size(), 55u);
  EXPECT_THAT(Ids(store_->ListAllChatSessionsByProjectUri("file:///w/", 100)), ElementsAre("o2", "o1", "o0"));
  EXPECT_THAT(store_->ListAllChatSessionsByProjectUri("", 100), IsEmpty());
  EXPECT_THAT(store_->ListAllChatSessions({}, false), IsEmpty());

  auth::SetCachedUserInfo(nullptr);
  EXPECT_THAT(store_->ListAllChatSessions({folder}, false), IsEmpty());
  EXPECT_THAT(store_->ListAllChatSessionsByProjectUri("file:///w", -1), IsEmpty());
  auto s = store_->GetChatSession("p01");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().String(), "user not login");
}

TEST_F(SessionStore, ProjectUriComesFromTheMapThenTheRow) {
  store_->CheckCreateChatSession(Sess("a", "file:///a"));
  EXPECT_EQ(GetSessionProjectUri("a"), std::make_pair(std::string("file:///a"), true));
  // An existing id changes nothing, not even the map.
  store_->CheckCreateChatSession(Sess("a", "file:///other"));
  EXPECT_EQ(GetSessionProjectUri("a").first, "file:///a");
  EXPECT_EQ(db::ChatSessionTemplate()->GetChatSession("a")->projectUri, "file:///a");

  DelSessionProjectUri("a");
  EXPECT_EQ(store_->GetChatSessionProjectURI("a"), "file:///a");
  EXPECT_TRUE(GetSessionProjectUri("a").second);  // cached again
  EXPECT_EQ(store_->GetChatSessionProjectURI("unknown"), "");
  EXPECT_FALSE(GetSessionProjectUri("unknown").second);
}

TEST_F(SessionStore, RecordUpdatesTouchOnlyKnownRecords) {
  store_->CheckCreateChatSession(Sess("s", "file:///w"));
  ChatRecord r;
  r.sessionId = "s";
  r.requestId = "r1";
  r.answer = "first";
  store_->UpdateChatContent(r);  // unknown: inserted as it is
  ASSERT_EQ(store_->GetChat(r)->answer, "first");
  r.answer = "second";
  r.finishStatus = 1;
  r.question = "ignored";
  store_->UpdateChatContent(r);
  auto stored = store_->GetChat(r);
  EXPECT_EQ(stored->answer, "second");
  EXPECT_EQ(stored->finishStatus, 1);
  EXPECT_EQ(stored->question, "");

  ChatRecord unknown = r;
  unknown.requestId = "nope";
  store_->UpdateChatLike(1, unknown);
  EXPECT_FALSE(store_->GetChat(unknown).has_value());
  store_->UpdateChatLike(1, r);
  EXPECT_EQ(store_->GetChat(r)->likeStatus, 1);
}

TEST_F(SessionStore, FirstTurnRulesPromptLivesInTheExtraObject) {
  ChatSession s = Sess("s", "file:///w");
  s.extra = R"({"keep":1})";
  store_->CheckCreateChatSession(s);
  EXPECT_EQ(store_->GetChatSessionFirstTurnRulesPrompt("s").value_or("?"), "");
  ASSERT_TRUE(store_->UpdateChatSessionFirstTurnRulesPrompt("s", "rules"));
  EXPECT_EQ(store_->GetChatSessionFirstTurnRulesPrompt("s").value_or("?"), "rules");
  auto extra = nlohmann::json::parse(db::ChatSessionTemplate()->GetChatSession("s")->extra);
  EXPECT_EQ(extra["keep"], 1);

  ChatSession bad = Sess("bad", "file:///w");
  bad.extra = "not json";
  store_->CheckCreateChatSession(bad);
  EXPECT_EQ(store_->GetChatSessionFirstTurnRulesPrompt("bad").value_or("?"), "");
  ASSERT_TRUE(store_->UpdateChatSessionFirstTurnRulesPrompt("bad", "r"));
  EXPECT_EQ(store_->GetChatSessionFirstTurnRulesPrompt("bad").value_or("?"), "r");
  EXPECT_FALSE(store_->UpdateChatSessionFirstTurnRulesPrompt("missing", "r"));
}

// Files of one session, made where their owners put them.
struct SessionFiles {
  std::vector<fs::path> paths;
  fs::path transcript;
  static SessionFiles Make(const std::string& sid) {
    SessionFiles f;
    f.paths.push_back(fs::path(::kemor::util::GetZarnCachePath()) / "images" / sid / "a.png");
    f.paths.push_back(::kemor::util::BuildPlanFilePath("plan", sid));
    f.paths.push_back(*::kemor::util::GenerateOffloadToolCallFilePath("/work/proj", sid));
    f.paths.push_back(fs::path(experts::NewTeamStorage(sid).SessionPath()) / "member.md");
    f.transcript = fs::path(extension::hook::TranscriptProjectsRoot()) / "proj" / "transcript" / (sid + ".jsonl");
    for (const auto& p : f.paths) {
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "x";
    }
    fs::create_directories(f.transcript.parent_path());
    std::ofstream(f.transcript) << "{}";
    return f;
  }
};

TEST_F(SessionStore, DeletingASessionRemovesItsRowsAndFiles) {
  std::vector<std::string> cleared;
  SetWorkingSpaceSessionClear([&](const std::string& sid) { cleared.push_back(sid); });
  store_->CheckCreateChatSession(Sess("gone", "file:///w"));
  store_->CheckCreateChatSession(Sess("kept", "file:///w"));
  AddRecord("gone", "r1", 1);
  AddRecord("kept", "r2", 1);
  ASSERT_TRUE(store_->CreateChatMessageWithoutHooks(ChatMessage{"m1", "r1", "gone", "user", "hi"}));
  auto gone = SessionFiles::Make("gone");
  auto kept = SessionFiles::Make("kept");

  store_->DeleteChatSession("gone");
  EXPECT_THAT(cleared, ElementsAre("gone"));
  EXPECT_FALSE(GetSessionProjectUri("gone").second);
  EXPECT_FALSE(store_->IsChatSessionExist(Sess("gone", "")));
  EXPECT_THAT(Ids(store_->GetAllSessionRecords("gone")), IsEmpty());
  EXPECT_THAT(*store_->GetChatMessageBySession("gone"), IsEmpty());
  for (const auto& p : gone.paths) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(gone.transcript));
  for (const auto& p : kept.paths) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kept.transcript));
  EXPECT_TRUE(store_->IsChatSessionExist(Sess("kept", "")));

  // Ids that climb out of their folders remove nothing.
  const fs::path experts = fs::path(experts::NewTeamStorage("x").SessionPath()).parent_path();
  Touch(experts.parent_path() / "outside" / "f");
  for (const std::string bad : {"../outside", "..", "", "a/b"}) store_->DeleteChatSession(bad);
  EXPECT_TRUE(fs::exists(experts.parent_path() / "outside" / "f"));
  for (const auto& p : kept.paths) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(SessionStore, DeletingTheLastTurnTakesTheSessionButKeepsTheTranscript) {
  store_->CheckCreateChatSession(Sess("s", "file:///w"));
  AddRecord("s", "r1", 1);
  AddRecord("s", "r2", 2);
  ASSERT_TRUE(store_->CreateChatMessageWithoutHooks(ChatMessage{"m1", "r1", "s", "user", "hi"}));
  auto files = SessionFiles::Make("s");

  ASSERT_TRUE(store_->DeleteChat("s", "r1"));
  EXPECT_TRUE(store_->IsChatSessionExist(Sess("s", "")));
  EXPECT_THAT(*store_->GetChatMessageByRequest("r1"), IsEmpty());
  for (const auto& p : files.paths) EXPECT_TRUE(fs::exists(p)) << p;

  ASSERT_TRUE(store_->DeleteChat("s", "r2"));
  EXPECT_FALSE(store_->IsChatSessionExist(Sess("s", "")));
  for (const auto& p : files.paths) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(files.transcript));
}

TEST_F(SessionStore, ClearingTheUsersSessionsClearsTheirFilesWhenTheWorkingSpaceRuns) {
  store_->CheckCreateChatSession(Sess("a", "file:///w"));
  auto a = SessionFiles::Make("a");
  std::vector<std::string> cleared;
  SetWorkingSpaceSessionClear([&](const std::string& sid) { cleared.push_back(sid); });
  store_->ClearUserChatSessions();
  EXPECT_THAT(cleared, ElementsAre("a"));
  EXPECT_FALSE(fs::exists(a.paths.front()));
  EXPECT_FALSE(store_->IsChatSessionExist(Sess("a", "")));

  // Without a working space only the rows go.
  SetWorkingSpaceSessionClear(nullptr);
  store_->CheckCreateChatSession(Sess("b", "file:///w"));
  auto b = SessionFiles::Make("b");
  store_->ClearUserChatSessions();
  EXPECT_FALSE(store_->IsChatSessionExist(Sess("b", "")));
  EXPECT_TRUE(fs::exists(b.paths.front()));
}

// The jobs on the fake clock: expiry at minute 0 of every third hour, the compaction at 02:00 only.
TEST_F(SessionStore, CleanUpJobsRunOnTheirSchedules) {
  auto& log = testlog::LogCapture::Get();
  // Near the real date: the database reads expiry against its own clock.
  std::time_t real = std::time(nullptr) + 24 * 3600;
  std::tm day{};
  ::localtime_r(&real, &day);
  auto at = [&](int h, int mi) { return LocalTime(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, h, mi); };
  auto clock = std::make_shared<base::FakeClock>(at(1, 30));
  base::SetClock(clock);
  InitSessionService();  // armed on the fake clock
  store_ = SessionServiceManager();
  const int64_t now = base::UnixMillis(clock->Now());
  const int64_t old = now - int64_t(7) * 31 * 24 * 3600 * 1000;
  store_->CheckCreateChatSession(Sess("old", "file:///w", old));
  store_->CheckCreateChatSession(Sess("new", "file:///w", now));
  log.Clear();

  clock->Set(at(2, 0));  // the compaction
  ASSERT_TRUE(log.WaitFor("INFO execute db Vacuum success"));
  EXPECT_TRUE(store_->IsChatSessionExist(Sess("old", "")));  // not yet: expiry runs at 03:00

  clock->Set(at(3, 0));
  ASSERT_TRUE(log.WaitFor("INFO finish clear expired chat sessions."));
  EXPECT_FALSE(store_->IsChatSessionExist(Sess("old", "")));
  EXPECT_TRUE(store_->IsChatSessionExist(Sess("new", "")));

  // At another hour the compaction job skips.
  log.Clear();
  DbVacuumJob();
  EXPECT_TRUE(log.Has("INFO start execute db Vacuum task."));
  EXPECT_TRUE(log.Has(fmt::format("WARN db Vacuum task should only run at 2 AM, current time is {:04}-{:02}-{:02} 03:00:00, skip execution.",
                                  day.tm_year + 1900, day.tm_mon + 1, day.tm_mday)));
  EXPECT_TRUE(log.Matching("INFO execute db Vacuum").empty());
}

}  // namespace
}  // namespace kemor::chat::service
