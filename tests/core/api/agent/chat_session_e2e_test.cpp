// The chat session methods through the real kemor program: rows read back with sqlite3, files on disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/user_info.h"
#include "base/process.h"
#include "chat/provider/working_space_file_provider.h"
#include "core/transport/peer.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "storage/database/workspace_orm.h"
#include "support/cached_login.h"
#include "support/loopback_engine_env.h"
#include "support/test_util.h"

namespace kemor::core::api::agent {
namespace {

using namespace std::chrono_literals;
using core::transport::testing::Peer;
using nlohmann::json;
namespace fs = std::filesystem;
namespace db = storage::database;

int64_t CountRows(const fs::path& file, const std::string& sql) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    } else {
      ADD_FAILURE() << sqlite3_errmsg(h) << " in " << sql;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

class ChatSessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(remote_.Started());
    SeedDatabase();
    SeedLogin();
    if (HasFatalFailure()) return;
    auto p = ::kemor::testing::StartEngine(work_, ::kemor::testing::EngineLaunch{.extraEnv = {"KEMOR_HOME=" + work_.string(), "HOME=" + user_.string()}});
    ASSERT_TRUE(p.has_value()) << p.error().String();
    engine_ = std::move(*p);
    std::ifstream in(work_ / ".info.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto peer = Peer::Dial(json::parse(ss.str())["ipcServerPath"].get<std::string>());
    ASSERT_TRUE(peer.has_value());
    peer_.reset(*peer);
    json init{{"processId", 1},
              {"workspaceFolders", json::array({json{{"uri", kProject}, {"name", "p"}}})},
              {"ideSeries", "vscode"},
              {"idePlatform", "VS Code"},
              {"ideVersion", "1.90"},
              {"pluginVersion", "0.1"}};
    ASSERT_TRUE(Call("initialize", init).contains("result"));
  }
  void TearDown() override {
    if (engine_) engine_->Kill();
  }

  // The reply to one request; notifications in between are passed over.
  json Call(const std::string& method, json params) {
    const int id = ++next_id_;
    auto reply = peer_->Request(id, method, std::move(params), 10s);
    if (!reply) ADD_FAILURE() << "no reply to " << method;
    return reply ? *reply : json();
  }

  void SeedDatabase() {
    fs::create_directories(DbPath().parent_path());
    auto opened = db::InitDatabaseWithPath(DbPath().string());
    ASSERT_TRUE(opened) << opened.error().String();
    auto session = [](const std::string& id, int64_t modified) {
      db::ChatSession s;
      s.sessionId = id;
      s.userId = "u-7";
      s.orgId = "org-3";
      s.projectUri = kProject;
      s.sessionType = "chat";
      s.gmtCreate = modified;
      s.gmtModified = modified;
      return s;
    };
    const int64_t now = base::UnixMillis(base::Now());
    for (int i = 0; i < 53; ++i) ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(session(fmt::format("other{:02}", i), now - 1000 + i)));
    ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(session(kDeleted, now)));
    ASSERT_TRUE(db::ChatSessionTemplate()->InsertChatSession(session(kOneTurn, now)));
    int64_t at = now;
    auto record = [&](const std::string& sid, const std::string& id, const std::string& task, int64_t finish) {
      db::ChatRecord r;
      r.sessionId = sid;
      r.requestId = id;
      r.chatTask = task;
      r.question = "question " + id;
      r.answer = "answer " + id;
      r.finishStatus = finish;
      r.gmtCreate = ++at;
      ASSERT_TRUE(db::ChatRecordTemplate()->InsertChat(r));
      db::ChatMessage m;
      m.id = "m-" + id;
      m.sessionId = sid;
      m.requestId = id;
      m.role = "user";
      m.content = "content " + id;
      m.gmtCreate = at;
      ASSERT_TRUE(db::ChatMessageTemplate()->InsertChatMessage(true, m));
    };
    record(kDeleted, "A", "FREE_INPUT", 0);
    record(kDeleted, "M", "SESSION_HISTORY_CLEAR", 0);
    record(kDeleted, "B", "FREE_INPUT", 1);
    record(kDeleted, "C", "FREE_INPUT", 0);
    record(kOneTurn, "only", "FREE_INPUT", 0);
    SeedWorkingSpace(kDeleted);
    db::Close();
  }
  // One snapshot of the session with a version of /w/a.go and its local-file record, both in the store.
  void SeedWorkingSpace(const std::string& sid) {
    ::kemor::chat::provider::LocalFileWorkingSpaceFileProvider store((work_ / "cache").string());
    definition::Snapshot snapshot;
    snapshot.id = "snap-" + sid;
    snapshot.sessionId = sid;
    snapshot.ChatRecordId = "C";
    snapshot.status = "APPLIED";
    ASSERT_TRUE(db::ChatSnapshotTemplate()->InsertSnapshot(snapshot));
    for (const std::string id : {"local-" + sid, "item-" + sid}) {
      definition::WorkingSpaceFile f;
      f.id = id;
      f.sessionId = sid;
      f.snapshotId = snapshot.id;
      f.fileId = "/w/a.go";
      f.type = "LOCAL_FILE";
      f.key = store.GenerateKey(id, f.fileId);
      f.status = id.starts_with("item") ? "APPLIED" : "ACCEPTED";
      f.mode = "MODIFIED";
      f.version = "1";
      f.localId = id.starts_with("item") ? "local-" + sid : "";
      ASSERT_TRUE(db::ChatWorkingSpaceFileTemplate()->InsertWorkingSpaceFile(f));
      ASSERT_TRUE(store.Update(f.id, f.key, "content of " + id));
      storeFiles_.push_back(f.key);
    }
    ASSERT_TRUE(db::ChatWorkingSpaceFileReferenceTemplate()->InsertWorkingSpaceFileReference(
        {"ref-" + sid, "item-" + sid, snapshot.id, "/w/a.go", "NEWED"}));
  }
  void SeedLogin() {
    auto st = kemor::testing::WriteCachedLogin(work_);
    ASSERT_TRUE(st.has_value()) << st.error().String();
  }
  // The files a session leaves: images, plan, offload, team folder (removed with it) and its transcript.
  std::vector<fs::path> SessionFiles(const std::string& sid) {
    std::vector<fs::path> files = {work_ / "cache" / "images" / sid / "a.png", work_ / "cache" / "plans" / ("p@" + sid + ".md"),
                                   user_ / ".kemor" / "cache" / "projects" / "p-1234abcd" / "agent-tools" / sid / "t.txt",
                                   user_ / ".kemor" / "cache" / "experts" / sid / "member.md"};
    for (const auto& f : files) {
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "x";
    }
    return files;
  }
  fs::path Transcript(const std::string& sid) {
    fs::path f = user_ / ".kemor" / "projects" / "p" / "transcript" / (sid + ".jsonl");
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "{}\n";
    return f;
  }
  fs::path DbPath() const { return work_ / "cache" / "db" / "local.db"; }
  int64_t Rows(const std::string& table, const std::string& sid) {
    return CountRows(DbPath(), "SELECT count(*) FROM " + table + " WHERE session_id='" + sid + "'");
  }

  static constexpr const char* kProject = "file:///work/project";
  static constexpr const char* kDeleted = "sessA001";
  static constexpr const char* kOneTurn = "sessB002";
  ::kemor::testing::LoopbackEngineEnv remote_;
  ::kemor::testing::TempDir tmp_{"kchs"};
  fs::path work_ = tmp_.Path() / "w";
  fs::path user_ = tmp_.Path() / "user";
  std::unique_ptr<base::Process> engine_;
  std::unique_ptr<Peer> peer_;
  int next_id_ = 0;
  std::vector<std::string> storeFiles_;
};

TEST_F(ChatSessionE2E, SessionsAreReadListedAndDeletedWithTheirFiles) {
  auto got = Call("chat/getSessionById", json{{"sessionId", kDeleted}});
  ASSERT_TRUE(got.contains("result")) << got.dump();
  std::vector<std::string> ids, questions;
  for (const auto& r : got["result"]["chatRecords"]) {
    ids.push_back(r["requestId"]);
    questions.push_back(r["question"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "M", "B", "C"}));
  EXPECT_EQ(questions.front(), "question A");  // decrypted

  auto listed = Call("chat/listAllSessions", json::object());
  ASSERT_TRUE(listed["result"].is_array()) << listed.dump();
  EXPECT_EQ(listed["result"].size(), 50u);  // of the project's 55

  // The last turn of a session takes the session and its files, not its transcript.
  auto oneTurnFiles = SessionFiles(kOneTurn);
  auto oneTurnTranscript = Transcript(kOneTurn);
  auto deleted = Call("chat/deleteChatById", json{{"sessionId", kOneTurn}, {"requestId", "only"}});
  EXPECT_EQ(deleted["result"], true) << deleted.dump();
  for (const std::string table : {"chat_session", "chat_record", "chat_message"}) EXPECT_EQ(Rows(table, kOneTurn), 0) << table;
  for (const auto& f : oneTurnFiles) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(oneTurnTranscript));

  auto files = SessionFiles(kDeleted);
  auto transcript = Transcript(kDeleted);
  ASSERT_EQ(Rows("chat_snapshot", kDeleted), 1);
  ASSERT_EQ(Rows("chat_working_space_file", kDeleted), 2);
  for (const auto& f : storeFiles_) ASSERT_TRUE(fs::exists(f)) << f;
  auto gone = Call("chat/deleteSessionById", json{{"sessionId", kDeleted}});
  EXPECT_EQ(gone["result"]["success"], true) << gone.dump();
  for (const std::string table :
       {"chat_session", "chat_record", "chat_message", "chat_snapshot", "chat_working_space_file"}) {
    EXPECT_EQ(Rows(table, kDeleted), 0) << table;
  }
  EXPECT_EQ(CountRows(DbPath(), "SELECT count(*) FROM chat_working_space_file_reference"), 0);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : storeFiles_) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(transcript));
  EXPECT_EQ(CountRows(DbPath(), "SELECT count(*) FROM chat_session"), 53);
}

}  // namespace
}  // namespace kemor::core::api::agent
