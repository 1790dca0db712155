#include "storage/database/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/context.h"
#include "common/logging/logging.h"
#include "storage/database/chat_orm.h"
#include "storage/database/workspace_orm.h"
#include "util/folders.h"

namespace kemor::storage::database {

namespace fs = std::filesystem;
namespace log = common::logging;
using base::Status;

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS chat_session (
  session_id varchar(64) primary key,
  user_id VARCHAR(64) not null,
  user_name varchar(64),
  session_title varchar(256) not null,
  project_id varchar(64) not null,
  project_uri varchar(512),
  project_name varchar(64),
  gmt_create INTEGER,
  gmt_modified INTEGER,
  org_id VARCHAR(64) default '',
  session_type VARCHAR(64) DEFAULT '',
  mode VARCHAR(64) DEFAULT '',
  version VARCHAR(64) DEFAULT '',
  preferred_model_info TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS chat_record (
  request_id varchar(64) primary key,
  session_id varchar(64) not null,
  chat_task varchar(64) not null,
  chat_context text,
  system_role_content text,
  question text,
  answer text,
  like_status int,
  gmt_create INTEGER,
  gmt_modified INTEGER,
  finish_status INTEGER,
  filter_status VARCHAR(64) DEFAULT '',
  error_result VARCHAR(1024) DEFAULT '{}',
  code_language VARCHAR(62) DEFAULT '',
  extra text DEFAULT '{}',
  session_type VARCHAR(64) DEFAULT '',
  summary text DEFAULT '',
  intention_type VARCHAR(64) DEFAULT '',
  reasoning_content text,
  mode VARCHAR(64) DEFAULT '',
  chat_prompt text DEFAULT ''
);
CREATE TABLE IF NOT EXISTS chat_snapshot (
  snapshot_id varchar(64) primary key,
  session_id varchar(64) not null,
  chat_record_id varchar(64),
  status varchar(64),
  name varchar(64),
  description text,
  gmt_create INTEGER,
  gmt_modified INTEGER
);
CREATE TABLE IF NOT EXISTS chat_working_space_file (
  item_id varchar(64) primary key,
  session_id varchar(64) not null,
  snapshot_id varchar(64) not null,
  file_id varchar(512),
  content_type varchar(64),
  type varchar(64),
  key varchar(512),
  status varchar(64),
  mode varchar(64),
  version varchar(64),
  local_id varchar(64),
  language varchar(64),
  extra text,
  gmt_create INTEGER,
  gmt_modified INTEGER
);
CREATE TABLE IF NOT EXISTS chat_working_space_file_reference (
  id varchar(64) primary key,
  item_id varchar(64) not null,
  snapshot_id varchar(64) not null,
  file_id varchar(64) not null,
  mode varchar(64) not null
);
CREATE TABLE IF NOT EXISTS agent_memory (
  id TEXT PRIMARY KEY,
  gmt_create INTEGER,
  gmt_modified INTEGER,
  scope TEXT NOT NULL,
  scope_id TEXT,
  keywords TEXT,
  title TEXT,
  content TEXT NOT NULL,
  session_id TEXT,
  is_merged INTEGER DEFAULT 0,
  freq INTEGER DEFAULT 0,
  source TEXT DEFAULT 'auto',
  token_count INTEGER DEFAULT 0,
  type TEXT NOT NULL,
  user_id TEXT,
  category TEXT,
  retention_score REAL DEFAULT 1.0,
  next_review_time INTEGER DEFAULT 0,
  last_review_time INTEGER DEFAULT 0,
  forget_count INTEGER DEFAULT 0,
  status TEXT DEFAULT 'active',
  review_history TEXT,
  quality_score REAL DEFAULT 0.0,
  timeliness TEXT DEFAULT 'CAN_FORGET',
  timeliness_time INTEGER DEFAULT 0,
  remember_count INTEGER DEFAULT 0,
  learn_count INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_agent_memory_user_id ON agent_memory (user_id);
CREATE INDEX IF NOT EXISTS idx_agent_memory_type ON agent_memory (type);
CREATE INDEX IF NOT EXISTS idx_agent_memory_scope_scope_id ON agent_memory (scope, scope_id);
CREATE INDEX IF NOT EXISTS idx_agent_memory_session_id ON agent_memory (session_id);
CREATE TABLE IF NOT EXISTS chat_message (
  id varchar(64) primary key,
  session_id VARCHAR(64),
  request_id VARCHAR(64),
  role VARCHAR(64),
  content text,
  summary text,
  summary_modified INTEGER,
  summary_trigger INTEGER DEFAULT 0,
  tool_result text,
  token_info text,
  model_info text,
  extra text DEFAULT '',
  gmt_create INTEGER
);
CREATE TABLE IF NOT EXISTS agent_wiki_repo (
  id VARCHAR(64) primary key,
  workspace_path VARCHAR(64),
  name VARCHAR(64),
  progress_status VARCHAR(64),
  wiki_present_status VARCHAR(64) default 'WAITING',
  optimized_catalog TEXT,
  current_document_structure TEXT default '',
  catalogue_think_content TEXT default '',
  recovery_checkpoint VARCHAR(50),
  last_commit_id VARCHAR(64),
  last_commit_update TIMESTAMP,
  gmt_create TIMESTAMP,
  gmt_modified TIMESTAMP,
  extend_info TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_wiki_repo_workspace_path_unique ON agent_wiki_repo (workspace_path);
CREATE TABLE IF NOT EXISTS agent_wiki_readme (
  id VARCHAR(64) primary key,
  repo_id VARCHAR(64),
  workspace_path VARCHAR(64),
  content TEXT,
  gmt_create TIMESTAMP,
  gmt_modified TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_agent_wiki_readme_repo_id ON agent_wiki_readme (repo_id);
CREATE TABLE IF NOT EXISTS agent_wiki_overview (
  id VARCHAR(64) primary key,
  repo_id VARCHAR(64),
  workspace_path VARCHAR(64),
  content TEXT,
  gmt_create TIMESTAMP,
  gmt_modified TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_agent_wiki_overview_repo_id ON agent_wiki_overview (repo_id);
CREATE TABLE IF NOT EXISTS agent_wiki_item (
  id TEXT PRIMARY KEY,
  catalog_id TEXT NOT NULL,
  repo_id TEXT,
  content TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT,
  extend TEXT,
  progress_status TEXT,
  workspace_path TEXT,
  gmt_create DATETIME NOT NULL,
  gmt_modified DATETIME NOT NULL,
  FOREIGN KEY (catalog_id) REFERENCES agent_wiki_catalog(id)
);
CREATE INDEX IF NOT EXISTS idx_agent_wiki_item_repo_id ON agent_wiki_item (repo_id);
CREATE TABLE IF NOT EXISTS agent_wiki_catalog (
  id VARCHAR(64) primary key,
  repo_id VARCHAR(64),
  name VARCHAR(64),
  description TEXT,
  prompt TEXT,
  `order` INTEGER,
  parent_id VARCHAR(64),
  progress_status VARCHAR(64),
  dependent_files TEXT,
  keywords TEXT,
  workspace_path VARCHAR(64),
  gmt_create TIMESTAMP,
  gmt_modified TIMESTAMP,
  raw_data TEXT,
  layer_level INTEGER
);
CREATE INDEX IF NOT EXISTS idx_agent_wiki_catalog_repo_id ON agent_wiki_catalog (repo_id);
CREATE INDEX IF NOT EXISTS idx_agent_wiki_catalog_repo_status ON agent_wiki_catalog (repo_id, progress_status);
CREATE TABLE IF NOT EXISTS task_tree (
  session_id VARCHAR(64) PRIMARY KEY,
  task_tree_json TEXT NOT NULL,
  gmt_create INTEGER,
  gmt_modified INTEGER
);
CREATE INDEX IF NOT EXISTS idx_task_plan_session_id ON task_tree (session_id);
CREATE TABLE IF NOT EXISTS agent_wiki_event (
  id VARCHAR(64) primary key,
  repo_id VARCHAR(64),
  workspace_path VARCHAR(64),
  project_path VARCHAR(64),
  event_type VARCHAR(64),
  event_data TEXT,
  gmt_create TIMESTAMP,
  gmt_modified TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_project_path ON agent_wiki_event (project_path);
CREATE INDEX IF NOT EXISTS idx_event_type_gmt_create ON agent_wiki_event (event_type, gmt_create);
CREATE TABLE IF NOT EXISTS supabase_token (
  user_id VARCHAR(64) NOT NULL,
  org_id VARCHAR(64) NOT NULL,
  access_token TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  gmt_create INTEGER,
  gmt_modified INTEGER,
  PRIMARY KEY (user_id, org_id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS memory_common_embedding USING vec0(
  id INTEGER PRIMARY KEY,
  embedding_type TEXT NOT NULL,
  embedding_sub_type TEXT DEFAULT '',
  content TEXT NOT NULL,
  gmt_create INTEGER,
  gmt_modified INTEGER,
  content_embedding FLOAT[512] distance_metric=cosine
);
)sql";

// One upgrade step: when `column` of `table` is missing, add the listed columns and run the extra
// statements, all in one transaction. Columns already present are skipped, so a step that failed
// part-way is completed on the next start.
struct AddColumn {
  const char* table;
  const char* column;
  const char* decl;
};
struct UpgradeStep {
  const char* table;
  const char* column;
  std::vector<AddColumn> add;
  std::vector<const char*> extra;
};

const std::vector<UpgradeStep>& UpgradeSteps() {
  static const std::vector<UpgradeStep> steps = {
      {"chat_session", "org_id", {{"chat_session", "org_id", "VARCHAR(64) DEFAULT ''"}}, {}},
      {"chat_record",
       "finish_status",
       {{"chat_record", "finish_status", "INTEGER DEFAULT 0"},
        {"chat_record", "error_result", "VARCHAR(1024) DEFAULT '{}'"},
        {"chat_record", "code_language", "VARCHAR(62) DEFAULT ''"}},
       {}},
      {"chat_record", "extra", {{"chat_record", "extra", "text DEFAULT ''"}}, {}},
      {"chat_record", "filter_status", {{"chat_record", "filter_status", "VARCHAR(64) DEFAULT ''"}}, {}},
      {"chat_record", "system_role_content", {{"chat_record", "system_role_content", "text DEFAULT ''"}}, {}},
      {"chat_session", "session_type", {{"chat_session", "session_type", "VARCHAR(64) DEFAULT ''"}}, {}},
      {"chat_record",
       "session_type",
       {{"chat_record", "session_type", "VARCHAR(64) DEFAULT ''"},
        {"chat_record", "summary", "text DEFAULT ''"},
        {"chat_record", "intention_type", "VARCHAR(64) DEFAULT ''"}},
       {}},
      {"chat_record", "reasoning_content", {{"chat_record", "reasoning_content", "text DEFAULT ''"}}, {}},
      {"chat_record",
       "mode",
       {{"chat_record", "mode", "VARCHAR(64) DEFAULT ''"}, {"chat_session", "mode", "VARCHAR(64) DEFAULT ''"}},
       {}},
      {"chat_session", "version", {{"chat_session", "version", "VARCHAR(64) DEFAULT ''"}}, {}},
      {"chat_record", "chat_prompt", {{"chat_record", "chat_prompt", "text DEFAULT ''"}}, {}},
      {"agent_memory", "quality_score", {{"agent_memory", "quality_score", "REAL DEFAULT 0.0"}}, {}},
      {"agent_memory", "timeliness", {{"agent_memory", "timeliness", "TEXT DEFAULT 'CAN_FORGET'"}}, {}},
      {"agent_memory", "timeliness_time", {{"agent_memory", "timeliness_time", "INTEGER DEFAULT 0"}}, {}},
      {"agent_memory", "remember_count", {{"agent_memory", "remember_count", "INTEGER DEFAULT 0"}}, {}},
      {"agent_memory", "learn_count", {{"agent_memory", "learn_count", "INTEGER DEFAULT 0"}}, {}},
      {"chat_message", "token_info", {{"chat_message", "token_info", "text DEFAULT ''"}}, {}},
      {"chat_message", "model_info", {{"chat_message", "model_info", "text DEFAULT ''"}}, {}},
      {"chat_message", "summary_modified", {{"chat_message", "summary_modified", "INTEGER DEFAULT 0"}}, {}},
      {"chat_message", "summary_trigger", {{"chat_message", "summary_trigger", "INTEGER DEFAULT 0"}}, {}},
      {"chat_message", "extra", {{"chat_message", "extra", "text DEFAULT ''"}}, {}},
      {"chat_session", "preferred_model_info", {{"chat_session", "preferred_model_info", "TEXT DEFAULT ''"}}, {}},
      {"agent_wiki_repo",
       "catalogue_think_content",
       {{"agent_wiki_repo", "catalogue_think_content", "text DEFAULT ''"}},
       {}},
      {"agent_wiki_repo", "recovery_checkpoint", {{"agent_wiki_repo", "recovery_checkpoint", "VARCHAR(50) DEFAULT ''"}}, {}},
      {"agent_wiki_repo", "extend_info", {{"agent_wiki_repo", "extend_info", "TEXT DEFAULT ''"}}, {}},
      {"agent_wiki_catalog", "raw_data", {{"agent_wiki_catalog", "raw_data", "TEXT DEFAULT ''"}}, {}},
      {"agent_wiki_catalog", "layer_level", {{"agent_wiki_catalog", "layer_level", "INTEGER DEFAULT 0"}}, {}},
      {"agent_wiki_repo",
       "wiki_present_status",
       {{"agent_wiki_repo", "wiki_present_status", "VARCHAR(50) DEFAULT 'WAITING'"}},
       {}},
      {"chat_session", "stop_reason", {{"chat_session", "stop_reason", "VARCHAR(20) DEFAULT ''"}}, {}},
      {"chat_session", "extra", {{"chat_session", "extra", "TEXT DEFAULT ''"}}, {}},
      {"chat_session",
       "parent_session_id",
       {{"chat_session", "parent_session_id", "VARCHAR(64) DEFAULT ''"},
        {"chat_session", "parent_tool_call_id", "VARCHAR(128) DEFAULT ''"},
        {"chat_record", "parent_session_id", "VARCHAR(64) DEFAULT ''"},
        {"chat_record", "parent_tool_call_id", "VARCHAR(128) DEFAULT ''"}},
       {"CREATE INDEX IF NOT EXISTS idx_session_parent_session_id ON chat_session(parent_session_id)",
        "CREATE INDEX IF NOT EXISTS idx_record_parent_session_id ON chat_record(parent_session_id)",
        "CREATE INDEX IF NOT EXISTS idx_session_parent_tool_call_id ON chat_session(parent_tool_call_id)",
        "CREATE INDEX IF NOT EXISTS idx_record_parent_tool_call_id ON chat_record(parent_tool_call_id)"}},
  };
  return steps;
}

struct IndexSpec {
  const char* name;
  const char* table;
  std::vector<const char*> columns;
};

const std::vector<IndexSpec>& CheckedIndexes() {
  static const std::vector<IndexSpec> idx = {
      {"session_id_chat_record_id", "chat_snapshot", {"session_id", "chat_record_id"}},
      {"item_id", "chat_working_space_file_reference", {"item_id"}},
      {"snapshot_id_file_id", "chat_working_space_file_reference", {"snapshot_id", "file_id"}},
      {"session_id_local_id_file_id_version", "chat_working_space_file", {"session_id", "local_id", "file_id", "version"}},
      {"message_id_session_id", "chat_message", {"session_id", "request_id"}},
      {"message_id_request_id", "chat_message", {"request_id"}},
  };
  return idx;
}

std::string QuoteIdent(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

base::Result<bool> ColumnExists(sqlite::Conn& c, const std::string& table, const std::string& column) {
  auto n = c.QueryInt("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?", {table, column});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Package state.
struct State {
  std::mutex mu;
  std::string dir;
  std::shared_ptr<sqlite::Pool> pool;
  std::shared_ptr<ChatSessionOrmTemplate> sessions;
  std::shared_ptr<ChatRecordOrmTemplate> records;
  std::shared_ptr<ChatMessageOrmTemplate> messages;
  std::shared_ptr<TaskTreeOrmTemplate> trees;
  std::shared_ptr<SupabaseTokenOrmTemplate> tokens;
  std::shared_ptr<ChatSnapshotOrmTemplate> snapshots;
  std::shared_ptr<ChatWorkingSpaceFileOrmTemplate> files;
  std::shared_ptr<ChatWorkingSpaceFileReferenceOrmTemplate> refs;
  std::shared_ptr<ChatDbServiceTemplate> db;
};

State& S() {
  static auto* s = new State();  // never destroyed: tasks may use the database while the process exits
  return *s;
}

Status Configure(sqlite::Conn& c) {
  if (sqlite3_busy_timeout(c.raw(), 30000) != SQLITE_OK) return base::Fail("failed to set busy timeout");
  return c.ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000;");
}

base::Result<std::shared_ptr<sqlite::Pool>> OpenPool(const std::string& path) {
  sqlite::PoolOptions o;
  o.on_connect = Configure;
  return sqlite::Pool::Open(path, o);
}

bool IsDamaged(const base::Error& err) {
  const std::string& t = err.String();
  return t.find("database disk image is malformed") != std::string::npos ||
         t.find("file is not a database") != std::string::npos;
}

// The column names of `table` (none when there is no such table).
base::Result<std::set<std::string>> TableColumns(sqlite::Conn& c, const std::string& table) {
  std::set<std::string> cols;
  auto st = c.Query("SELECT name FROM pragma_table_info(?)", {table}, [&](const sqlite::Stmt& row) -> Status {
    cols.insert(row.Text(0));
    return base::Ok();
  });
  if (!st) return std::unexpected(st.error());
  return cols;
}

// Runs the steps whose column is missing. The columns of each table are read once, on one connection, and
// kept up to date as steps add columns.
void RunUpgrades(sqlite::Pool& pool) {
  log::Info("Upgrade database if need");
  auto lease = pool.Acquire();
  if (!lease) {
    for (const auto& step : UpgradeSteps()) {
      log::Errorf("upgrade {} table error, cant judge table column `{}` existence. error: {}", step.table,
                  step.column, lease.error());
    }
    log::Info("Upgrade database finished");
    return;
  }
  sqlite::Conn& conn = **lease;
  std::map<std::string, base::Result<std::set<std::string>>> columns;
  auto columnsOf = [&](const std::string& table) -> base::Result<std::set<std::string>>& {
    auto it = columns.find(table);
    if (it == columns.end()) it = columns.emplace(table, TableColumns(conn, table)).first;
    return it->second;
  };
  for (const auto& step : UpgradeSteps()) {
    auto& have = columnsOf(step.table);
    if (!have) {
      log::Errorf("upgrade {} table error, cant judge table column `{}` existence. error: {}", step.table,
                  step.column, have.error());
      continue;
    }
    if (have->count(step.column)) continue;
    std::vector<const AddColumn*> added;
    auto s = conn.Transaction([&](sqlite::Conn& c) -> Status {
      added.clear();
      for (const auto& a : step.add) {
        auto present = ColumnExists(c, a.table, a.column);
        if (!present) return std::unexpected(present.error());
        if (*present) continue;
        auto r = c.Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", QuoteIdent(a.table), QuoteIdent(a.column), a.decl));
        if (!r) return std::unexpected(r.error());
        added.push_back(&a);
      }
      for (const char* sql : step.extra) {
        auto r = c.Exec(sql);
        if (!r) return std::unexpected(r.error());
      }
      return base::Ok();
    });
    if (!s) {
      log::Errorf("upgrade table sql error. error: {} ", s.error());
    } else {
      for (const AddColumn* a : added) {
        if (auto& cols = columnsOf(a->table)) cols->insert(a->column);
      }
      log::Info("upgrade table chat session success.");
    }
  }
  log::Info("Upgrade database finished");
}

// Creates the checked indexes that are missing (by name on their table), reading the present ones once.
void CheckIndexes(sqlite::Pool& pool) {
  auto lease = pool.Acquire();
  if (!lease) return;
  std::set<std::pair<std::string, std::string>> present;
  auto read = (*lease)->Query("SELECT name, tbl_name FROM sqlite_master WHERE type='index'", {},
                              [&](const sqlite::Stmt& row) -> Status {
                                present.emplace(row.Text(0), row.Text(1));
                                return base::Ok();
                              });
  if (!read) return;
  std::vector<const IndexSpec*> missing;
  for (const auto& ix : CheckedIndexes()) {
    if (!present.count({ix.name, ix.table})) missing.push_back(&ix);
  }
  if (missing.empty()) return;
  // One commit for all of them; an index that cannot be made is passed over, as before.
  std::vector<const char*> created;
  auto made = (*lease)->Transaction([&](sqlite::Conn& c) -> Status {
    created.clear();
    for (const IndexSpec* ix : missing) {
      std::string cols;
      for (const char* col : ix->columns) {
        if (!cols.empty()) cols += ", ";
        cols += QuoteIdent(col);
      }
      if (c.Exec(fmt::format("CREATE INDEX {} ON {} ({})", QuoteIdent(ix->name), QuoteIdent(ix->table), cols))) {
        created.push_back(ix->name);
      }
    }
    return base::Ok();
  });
  if (!made) return;
  for (const char* name : created) log::Debugf("Index {} created successfully", name);
}

Status TestConnection(sqlite::Pool& pool) {
  auto l = pool.Acquire();
  if (!l) return std::unexpected(l.error());
  auto st = (*l)->Prepare("SELECT sqlite_version();");
  if (!st) return std::unexpected(st.error());
  auto r = st->Step();
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

namespace detail {

Status RecoverCrash(const std::string& path, const base::Error& cause) {
  log::Info("db file is crash, begin to backup db");
  const std::string bak = path + ".bak";
  std::error_code ec;
  if (!IsDamaged(cause)) {
    // Not damaged: keep a copy and leave the file alone.
    if (Exists(path)) {
      auto s = sqlite::BackupFile(path, bak);
      if (!s) {
        log::Warnf("backup db error: {}", s.error());
        return s;
      }
    }
    log::Info("backup db successfully.");
    return base::Ok();
  }
  log::Infof("db file is malformed, try to recover from backup. err: {}", cause);
  // Move the file and its log and shared-memory files aside together; the renamed set is the backup.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(bak + suffix, ec);
  fs::rename(path, bak, ec);
  if (ec || !Exists(bak)) {
    log::Errorf("recover db crash error, remove db file fail. error: {}", ec ? ec.message() : "backup missing");
    return base::Failf("failed to move damaged db aside: {}", ec ? ec.message() : "backup missing");
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path + suffix;
    if (!Exists(from)) continue;
    fs::rename(from, bak + suffix, ec);
    if (ec) {
      // A stale log must never meet a new file: put the main file back and give up.
      std::error_code back;
      fs::rename(bak, path, back);
      log::Errorf("recover db crash error, remove db file fail. error: {}", ec.message());
      return base::Failf("failed to move {} aside: {}", from, ec.message());
    }
  }
  log::Info("backup db successfully.");
  base::SleepFor(base::Background(), std::chrono::milliseconds(500));
  log::Info("recover db from malformed successfully.");
  return base::Ok();
}

void MigrateFromCacheDir(const std::string& cache_dir, const std::string& home_dir) {
  const fs::path old_dir = fs::path(cache_dir) / "db";
  const fs::path old_file = old_dir / "local.db";
  const fs::path new_dir = fs::path(home_dir) / "cache" / "db";
  const fs::path new_file = new_dir / "local.db";
  std::error_code ec;
  if (fs::weakly_canonical(old_file, ec) == fs::weakly_canonical(new_file, ec)) return;
  if (!fs::is_directory(old_dir, ec) || !fs::exists(old_file, ec) || fs::is_directory(old_file, ec)) return;
  fs::create_directories(new_dir, ec);
  if (ec) {
    log::Errorf("migrate db error, make new db dir fail. error: {}", ec.message());
    return;
  }
  if (fs::exists(new_file, ec)) {
    log::Debug("db is new dir, no need migrate.");
    return;
  }
  auto s = sqlite::BackupFile(old_file.string(), new_file.string());
  if (!s) {
    fs::remove(new_file, ec);
    log::Errorf("migrate db error, copy db file to new dir fail. error: {}", s.error());
  }
}

}  // namespace detail

Status ChatDbServiceTemplate::ExecuteDBVacuum() {
  auto r = pool_->Exec("VACUUM");
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

Status InitDatabase() {
  const std::string dir = (fs::path(util::GetZarnHomePath()) / "cache" / "db").string();
  {
    std::lock_guard lk(S().mu);
    S().dir = dir;
  }
  return InitDatabaseWithPath((fs::path(dir) / "local.db").string());
}

Status InitDatabaseWithPath(const std::string& path) {
  log::Infof("Initializing database with path: {}", path);
  detail::MigrateFromCacheDir(util::GetZarnCachePath(), util::GetZarnHomePath());
  KEMOR_TRY(sqlite::EnableVecExtension());

  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  if (!dir.empty() && !fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      log::Errorf("Failed to Create local db dir: {}", ec.message());
      return base::Failf("failed to create local db dir: {}", ec.message());
    }
  }
  // the chats are the user's own: the folder is private, older ones included
  if (!dir.empty()) fs::permissions(dir, fs::perms::owner_all, ec);

  auto pool = OpenPool(path);
  if (!pool) {
    KEMOR_TRY(detail::RecoverCrash(path, pool.error()));
    pool = OpenPool(path);
    if (!pool) {
      log::Errorf("Failed to open database after recovery: {}", pool.error());
      return std::unexpected(pool.error());
    }
  }

  log::Info("Pinging database to establish connection...");
  auto t0 = std::chrono::steady_clock::now();
  if (auto l = (*pool)->Acquire(); !l) log::Warnf("Database ping failed: {}", l.error());
  log::Infof("Database ping completed, cost: {}ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());

  t0 = std::chrono::steady_clock::now();
  if (auto t = TestConnection(**pool); !t) {
    (*pool)->Close();
    KEMOR_TRY(detail::RecoverCrash(path, t.error()));
    pool = OpenPool(path);
    if (!pool) {
      log::Errorf("Failed to open database after recovery: {}", pool.error());
      return std::unexpected(pool.error());
    }
    if (auto t2 = TestConnection(**pool); !t2) {
      log::Errorf("Database still not functional after recovery: {}", t2.error());
      return t2;
    }
  }
  log::Infof("Database connection test successful, showVersion cost: {}ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());

  if (auto r = (*pool)->Exec("PRAGMA wal_autocheckpoint=1000"); !r) {
    log::Warnf("Failed to configure database: {}", r.error().Wrap("failed to set wal_autocheckpoint"));
  }
  (*pool)->SetLimits(5, 2, std::chrono::hours(1));
  log::Info("Database connection pool configured: MaxOpenConns=5, MaxIdleConns=2");

  log::Info("Initializing database tables...");
  auto schema = (*pool)->Transaction([](sqlite::Conn& c) { return c.ExecScript(kSchema); });
  if (!schema && IsDamaged(schema.error())) {
    // The header read fine but the schema pages did not: rebuild like a file that failed to open.
    (*pool)->Close();
    KEMOR_TRY(detail::RecoverCrash(path, schema.error()));
    pool = OpenPool(path);
    if (!pool) {
      log::Errorf("Failed to open database after recovery: {}", pool.error());
      return std::unexpected(pool.error());
    }
    (*pool)->SetLimits(5, 2, std::chrono::hours(1));
    schema = (*pool)->Transaction([](sqlite::Conn& c) { return c.ExecScript(kSchema); });
  }
  if (!schema) {
    log::Errorf("Init local db error: {}", schema.error());
    (*pool)->Close();
    return schema;
  }

  std::shared_ptr<sqlite::Pool> old;
  {
    std::lock_guard lk(S().mu);
    old = std::exchange(S().pool, *pool);
    if (S().dir.empty()) S().dir = dir.string();
  }
  if (old) old->Close();
  RunUpgrades(**pool);
  CheckIndexes(**pool);

  {
    std::lock_guard lk(S().mu);
    auto& s = S();
    s.sessions = std::make_shared<ChatSessionOrmTemplate>(*pool);
    s.records = std::make_shared<ChatRecordOrmTemplate>(*pool, s.sessions);
    s.messages = std::make_shared<ChatMessageOrmTemplate>(*pool);
    s.trees = std::make_shared<TaskTreeOrmTemplate>(*pool);
    s.tokens = std::make_shared<SupabaseTokenOrmTemplate>(*pool);
    s.snapshots = std::make_shared<ChatSnapshotOrmTemplate>(*pool);
    s.files = std::make_shared<ChatWorkingSpaceFileOrmTemplate>(*pool);
    s.refs = std::make_shared<ChatWorkingSpaceFileReferenceOrmTemplate>(*pool);
    s.db = std::make_shared<ChatDbServiceTemplate>(*pool);
  }
  log::Info("Init local db success.");
  return base::Ok();
}

void Close() {
  std::shared_ptr<sqlite::Pool> pool;
  {
    std::lock_guard lk(S().mu);
    auto& s = S();
    pool = std::exchange(s.pool, nullptr);
    s.sessions.reset();
    s.records.reset();
    s.messages.reset();
    s.trees.reset();
    s.tokens.reset();
    s.snapshots.reset();
    s.files.reset();
    s.refs.reset();
    s.db.reset();
  }
  if (!pool) return;
  pool->Close();
  log::Info("Close db success");
}

base::Result<bool> IsColumnExists(const std::string& table, const std::string& column) {
  auto pool = DataSource();
  if (!pool) return base::Fail("database dataSource is not initialized");
  auto n = pool->QueryInt("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?", {table, column});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

#define KEMOR_DB_GETTER(Type, Name, field)  \
  std::shared_ptr<Type> Name() {            \
    std::lock_guard lk(S().mu);             \
    return S().field;                       \
  }
KEMOR_DB_GETTER(sqlite::Pool, DataSource, pool)
KEMOR_DB_GETTER(ChatSessionOrmTemplate, ChatSessionTemplate, sessions)
KEMOR_DB_GETTER(ChatRecordOrmTemplate, ChatRecordTemplate, records)
KEMOR_DB_GETTER(ChatMessageOrmTemplate, ChatMessageTemplate, messages)
KEMOR_DB_GETTER(TaskTreeOrmTemplate, TaskTreeTemplate, trees)
KEMOR_DB_GETTER(SupabaseTokenOrmTemplate, SupabaseTokenTemplate, tokens)
KEMOR_DB_GETTER(ChatSnapshotOrmTemplate, ChatSnapshotTemplate, snapshots)
KEMOR_DB_GETTER(ChatWorkingSpaceFileOrmTemplate, ChatWorkingSpaceFileTemplate, files)
KEMOR_DB_GETTER(ChatWorkingSpaceFileReferenceOrmTemplate, ChatWorkingSpaceFileReferenceTemplate, refs)
KEMOR_DB_GETTER(ChatDbServiceTemplate, ChatDbTemplate, db)
#undef KEMOR_DB_GETTER

std::string DbFileDir() {
  std::lock_guard lk(S().mu);
  return S().dir;
}

}  // namespace kemor::storage::database
