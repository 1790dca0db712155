#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "db_fixture.h"
#include "support/test_util.h"
#include "storage/database/chat_orm.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {
namespace {

namespace fs = std::filesystem;
using dbtest::OpenDb;
using dbtest::TempHome;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

class DatabaseOpen : public TempHome {};

TEST_F(DatabaseOpen, FilesLeftReadableByAnOlderBuildBecomePrivate) {
  const fs::path dir = fs::path(home_) / "cache" / "db";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  {
    auto c = sqlite::Conn::Open((dir / "local.db").string());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->ExecScript("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);"));
    for (const char* f : {"local.db", "local.db-wal", "local.db-shm"}) ::chmod((dir / f).c_str(), 0644);
    ASSERT_TRUE(InitDatabase());
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  for (const char* f : {"local.db", "local.db-wal", "local.db-shm"}) {
    ASSERT_EQ(stat((dir / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600) << f;
  }
}

TEST_F(DatabaseOpen, FreshHomeGetsWalFileWithWholeSchema) {
  ASSERT_TRUE(InitDatabase());
  struct stat st{};
  ASSERT_EQ(stat((fs::path(home_) / "cache" / "db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_EQ(DbFileDir(), (fs::path(home_) / "cache" / "db").string());
  EXPECT_THAT(Raw("PRAGMA journal_mode"), ElementsAre("wal"));
  // the database and its journal files are the owner's alone
  for (const char* f : {"local.db", "local.db-wal", "local.db-shm"}) {
    ASSERT_EQ(stat((fs::path(home_) / "cache" / "db" / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600) << f;
  }

  EXPECT_THAT(Raw("SELECT name FROM sqlite_master WHERE type='table'"),
              IsSupersetOf({"chat_session", "chat_record", "chat_snapshot", "chat_working_space_file",
                            "chat_working_space_file_reference", "agent_memory", "chat_message", "agent_wiki_repo",
                            "agent_wiki_readme", "agent_wiki_overview", "agent_wiki_item", "agent_wiki_catalog",
                            "task_tree", "agent_wiki_event", "supabase_token", "memory_common_embedding"}));
  EXPECT_THAT(Raw("SELECT name FROM sqlite_master WHERE type='index'"),
              IsSupersetOf({"idx_agent_memory_user_id", "idx_agent_memory_type", "idx_agent_memory_scope_scope_id",
                            "idx_agent_memory_session_id", "idx_agent_wiki_repo_workspace_path_unique",
                            "idx_agent_wiki_readme_repo_id", "idx_agent_wiki_overview_repo_id",
                            "idx_agent_wiki_item_repo_id", "idx_agent_wiki_catalog_repo_id",
                            "idx_agent_wiki_catalog_repo_status", "idx_task_plan_session_id", "idx_project_path",
                            "idx_event_type_gmt_create", "idx_session_parent_session_id", "idx_record_parent_session_id",
                            "idx_session_parent_tool_call_id", "idx_record_parent_tool_call_id",
                            "session_id_chat_record_id", "item_id", "snapshot_id_file_id",
                            "session_id_local_id_file_id_version", "message_id_session_id", "message_id_request_id"}));

  auto session = Columns("chat_session");
  ASSERT_GE(session.size(), 18u);
  EXPECT_THAT(std::vector<std::string>(session.end() - 4, session.end()),
              ElementsAre("stop_reason", "extra", "parent_session_id", "parent_tool_call_id"));
  auto record = Columns("chat_record");
  ASSERT_EQ(record.size(), 23u);
  EXPECT_THAT(std::vector<std::string>(record.end() - 2, record.end()),
              ElementsAre("parent_session_id", "parent_tool_call_id"));

  // The vector table works through the pool's connections (sqlite-vec is loaded there).
  auto pool = DataSource();
  ASSERT_TRUE(pool);
  std::string vec(512 * 4, '\0');
  auto ins = pool->Exec(
      "INSERT INTO memory_common_embedding(id, embedding_type, embedding_sub_type, content, gmt_create, gmt_modified, "
      "content_embedding) VALUES (1, 'a', '', 'b', 1, 1, ?)",
      {sqlite::Blob{vec}});
  EXPECT_TRUE(ins) << ins.error().String();
}

TEST_F(DatabaseOpen, SecondStartChangesNothing) {
  ASSERT_TRUE(InitDatabase());
  Close();
  auto before = Raw("SELECT type || name || ifnull(sql,'') FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(InitDatabase());
  EXPECT_EQ(Raw("SELECT type || name || ifnull(sql,'') FROM sqlite_master ORDER BY name"), before);
}

// Records the statements every connection opened while it lives runs.
class StatementLog {
 public:
  StatementLog() {
    Current() = this;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Install));
  }
  ~StatementLog() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Install));
    Current() = nullptr;
  }
  std::vector<std::string> Matching(const std::string& part) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& s : seen_) {
      if (s.find(part) != std::string::npos) out.push_back(s);
    }
    return out;
  }

 private:
  static StatementLog*& Current() {
    static StatementLog* log = nullptr;
    return log;
  }
  static int Install(sqlite3* db, char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Trace, nullptr);
    return SQLITE_OK;
  }
  static int Trace(unsigned, void*, void*, void* x) {
    if (StatementLog* log = Current()) {
      std::lock_guard lk(log->mu_);
      log->seen_.emplace_back(static_cast<const char*>(x));
    }
    return 0;
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(DatabaseOpen, UpToDateFileIsOnlyReadAndEachTableOnce) {
  ASSERT_TRUE(InitDatabase());
  Close();
  StatementLog log;
  ASSERT_TRUE(InitDatabase());
  EXPECT_THAT(log.Matching("ALTER TABLE"), ::testing::IsEmpty());
  EXPECT_THAT(log.Matching("CREATE INDEX \""), ::testing::IsEmpty());
  EXPECT_THAT(log.Matching("BEGIN IMMEDIATE"), ::testing::SizeIs(1));  // the schema's own
  // the upgrade steps name six tables: their columns are read once each
  EXPECT_THAT(log.Matching("pragma_table_info"), ::testing::SizeIs(6));
}

TEST_F(DatabaseOpen, UpgradeAddsOnlyTheMissingColumnsAndIndexes) {
  ASSERT_TRUE(InitDatabase());
  Close();
  RawExec("ALTER TABLE chat_session DROP COLUMN extra; ALTER TABLE agent_memory DROP COLUMN learn_count;"
          "DROP INDEX item_id;");
  StatementLog log;
  ASSERT_TRUE(InitDatabase());
  EXPECT_THAT(log.Matching("ALTER TABLE"),
              ElementsAre("ALTER TABLE \"agent_memory\" ADD COLUMN \"learn_count\" INTEGER DEFAULT 0",
                          "ALTER TABLE \"chat_session\" ADD COLUMN \"extra\" TEXT DEFAULT ''"));
  EXPECT_THAT(log.Matching("CREATE INDEX \""),
              ElementsAre("CREATE INDEX \"item_id\" ON \"chat_working_space_file_reference\" (\"item_id\")"));
  EXPECT_THAT(Columns("chat_session"), ::testing::Contains("extra"));
  EXPECT_THAT(Columns("agent_memory"), ::testing::Contains("learn_count"));
}

TEST_F(DatabaseOpen, IndexNameTakenOnAnotherTableIsPassedOverAndTheOthersAreMade) {
  ASSERT_TRUE(InitDatabase());
  Close();
  RawExec("DROP INDEX item_id; DROP INDEX snapshot_id_file_id; CREATE INDEX item_id ON chat_message (role);");
  ASSERT_TRUE(InitDatabase());
  EXPECT_THAT(Raw("SELECT tbl_name FROM sqlite_master WHERE type='index' AND name='item_id'"), ElementsAre("chat_message"));
  EXPECT_THAT(Raw("SELECT name FROM pragma_index_info('snapshot_id_file_id')"), ElementsAre("snapshot_id", "file_id"));
}

TEST_F(DatabaseOpen, OlderFileIsUpgradedColumnByColumnKeepingRows) {
  fs::create_directories(fs::path(db_path_).parent_path());
  RawExec(
      "CREATE TABLE chat_session (session_id varchar(64) primary key, user_id VARCHAR(64) not null, user_name "
      "varchar(64), session_title varchar(256) not null, project_id varchar(64) not null, project_uri varchar(512), "
      "project_name varchar(64), gmt_create INTEGER, gmt_modified INTEGER);"
      "CREATE TABLE chat_record (request_id varchar(64) primary key, session_id varchar(64) not null, chat_task "
      "varchar(64) not null, chat_context text, question text, answer text, like_status int, gmt_create INTEGER, "
      "gmt_modified INTEGER);"
      "INSERT INTO chat_record (request_id, session_id, chat_task) VALUES ('r1', 's1', 'FREE_INPUT');");
  ASSERT_TRUE(InitDatabase());
  auto cols = Columns("chat_record");
  auto at = [&](const std::string& c) { return std::find(cols.begin(), cols.end(), c) - cols.begin(); };
  EXPECT_LT(at("finish_status"), at("error_result"));
  EXPECT_LT(at("error_result"), at("code_language"));
  EXPECT_EQ(at("gmt_modified") + 1, at("finish_status"));
  EXPECT_THAT(Raw("SELECT finish_status || '|' || error_result || '|' || code_language || '|' || mode FROM chat_record"),
              ElementsAre("0|{}||"));
  EXPECT_THAT(Columns("chat_session"), IsSupersetOf({"org_id", "mode", "version", "parent_tool_call_id"}));
}

TEST_F(DatabaseOpen, StepThatFailedPartWayIsCompletedOnNextStart) {
  // error_result exists but finish_status does not: a half-applied step.
  fs::create_directories(fs::path(db_path_).parent_path());
  RawExec(
      "CREATE TABLE chat_record (request_id varchar(64) primary key, session_id varchar(64) not null, chat_task "
      "varchar(64) not null, gmt_create INTEGER, gmt_modified INTEGER, error_result VARCHAR(1024) DEFAULT '{}');");
  ASSERT_TRUE(InitDatabase());
  EXPECT_THAT(Columns("chat_record"), IsSupersetOf({"finish_status", "error_result", "code_language"}));
}

TEST_F(DatabaseOpen, ExistingIndexOfSameNameIsLeftAlone) {
  fs::create_directories(fs::path(db_path_).parent_path());
  RawExec(
      "CREATE TABLE chat_message (id varchar(64) primary key, session_id VARCHAR(64), request_id VARCHAR(64), role "
      "VARCHAR(64), content text, summary text, gmt_create INTEGER);"
      "CREATE INDEX message_id_request_id ON chat_message (role);");
  ASSERT_TRUE(InitDatabase());
  EXPECT_THAT(Raw("SELECT name FROM pragma_index_info('message_id_request_id')"), ElementsAre("role"));
}

TEST_F(DatabaseOpen, DamagedFileIsMovedAsideWithItsLogAndRebuilt) {
  fs::create_directories(fs::path(db_path_).parent_path());
  const std::string junk(8192, 'x');
  { std::ofstream(db_path_, std::ios::binary) << junk; }
  ASSERT_TRUE(InitDatabase());
  EXPECT_EQ(::kemor::testing::ReadFile(db_path_ + ".bak"), junk);
  EXPECT_THAT(Raw("SELECT count(*) FROM chat_session"), ElementsAre("0"));
}

TEST_F(DatabaseOpen, DamagedFileMovesAsideTogetherWithItsLogAndSharedMemory) {
  fs::create_directories(fs::path(db_path_).parent_path());
  for (const char* s : {"", "-wal", "-shm"}) std::ofstream(db_path_ + s, std::ios::binary) << "data" << s;
  { std::ofstream(db_path_ + ".bak-wal", std::ios::binary) << "older backup"; }
  ASSERT_TRUE(detail::RecoverCrash(db_path_, base::Error("file is not a database")));
  for (const char* s : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(db_path_ + s)) << s;
    EXPECT_EQ(::kemor::testing::ReadFile(db_path_ + ".bak" + s), std::string("data") + s);
  }
}

TEST_F(DatabaseOpen, RecoveryOfAnUndamagedFileOnlyCopiesIt) {
  fs::create_directories(fs::path(db_path_).parent_path());
  RawExec("CREATE TABLE t (x); INSERT INTO t VALUES (7);");
  auto s = detail::RecoverCrash(db_path_, base::Error("database is locked"));
  ASSERT_TRUE(s);
  EXPECT_THAT(Raw("SELECT x FROM t"), ElementsAre("7"));
  EXPECT_THAT(Raw("SELECT x FROM t", db_path_ + ".bak"), ElementsAre("7"));
}

TEST_F(DatabaseOpen, OldLocationIsCopiedOnceAndNeverOverwrites) {
  struct Case {
    const char* name;
    bool new_exists;
    const char* want;
  };
  for (const Case& c : {Case{"only old", false, "old"}, Case{"both", true, "new"}}) {
    SCOPED_TRACE(c.name);
    const std::string cache = (fs::path(home_) / "oldcache").string();
    fs::remove_all(cache);
    fs::remove_all(fs::path(home_) / "cache");
    fs::create_directories(fs::path(cache) / "db");
    RawExec("CREATE TABLE t (x); INSERT INTO t VALUES ('old');", cache + "/db/local.db");
    if (c.new_exists) {
      fs::create_directories(fs::path(db_path_).parent_path());
      RawExec("CREATE TABLE t (x); INSERT INTO t VALUES ('new');");
    }
    detail::MigrateFromCacheDir(cache, home_);
    EXPECT_THAT(Raw("SELECT x FROM t"), ElementsAre(c.want));
    EXPECT_THAT(Raw("SELECT x FROM t", cache + "/db/local.db"), ElementsAre("old"));
  }
}

TEST_F(DatabaseOpen, ColumnCheckNeedsOpenDatabaseAndBindsNames) {
  auto closed = IsColumnExists("chat_session", "mode");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().String(), "database dataSource is not initialized");
  ASSERT_TRUE(InitDatabase());
  EXPECT_EQ(IsColumnExists("chat_session", "mode"), true);
  EXPECT_EQ(IsColumnExists("chat_session", "nope"), false);
  // A name carrying SQL is a name, not a statement.
  EXPECT_EQ(IsColumnExists("chat_session') WHERE 1=1 --", "mode"), false);
  EXPECT_TRUE(ChatDbTemplate()->ExecuteDBVacuum());
}

}  // namespace
}  // namespace kemor::storage::database
