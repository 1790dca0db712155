#include <openssl/rand.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "base/strings.h"
#include "base/task_pool.h"
#include "base/timer.h"
#include "components/embedder.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "storage/vector/internal.h"
#include "util/folders.h"
#include "util/uuid.h"

namespace kemor::storage::vector {

namespace fs = std::filesystem;
using namespace detail;

const base::Error DatabaseRecoveringError = base::Error::Sentinel("database is recovering");
const base::Error DatabaseClosedError = base::Error::Sentinel("database is closed");

namespace {

constexpr int kMaxOpenConns = 3;
constexpr int kBusyTimeoutMs = 5000;
// Page cache of each connection (KiB) and the span of the file read through a memory map: the
// neighbour scan reads every vector, and a mapped file spares it a copy per page.
constexpr int kCacheSizeKiB = 5120;
constexpr int64_t kMmapSizeBytes = int64_t{1} << 30;
constexpr int kForcedCheckRecoveries = 20;
constexpr auto kRecoverForgiveEvery = std::chrono::hours(6);
constexpr auto kSweepEvery = std::chrono::hours(24);

// 2006-06-01 00:00:00 UTC: the first open of a client always sweeps.
base::TimePoint InitialSweepTime() { return base::TimePoint(std::chrono::seconds(1149120000)); }

std::mutex& createMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// Open clients by workspace path + version + kind + "#" + dimension.
struct ClientMap {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<SqliteVecClient>> clients;
};
ClientMap& SqliteClientMap() {
  static auto* m = new ClientMap();
  return *m;
}

std::string BaseKey(const std::string& ws, const std::string& version, const std::string& mode) {
  return ws + version + mode;
}
std::string ClientKey(const std::string& ws, const std::string& version, const std::string& mode, int dim) {
  return BaseKey(ws, version, mode) + "#" + std::to_string(dim);
}

std::shared_ptr<SqliteVecClient> Lookup(const std::string& key) {
  auto& m = SqliteClientMap();
  std::lock_guard lock(m.mu);
  auto it = m.clients.find(key);
  return it == m.clients.end() ? nullptr : it->second;
}

// Any open client of that workspace, version and kind.
std::shared_ptr<SqliteVecClient> LookupAnyDim(const std::string& base) {
  auto& m = SqliteClientMap();
  std::lock_guard lock(m.mu);
  for (auto it = m.clients.lower_bound(base + "#"); it != m.clients.end() && it->first.rfind(base + "#", 0) == 0;
       ++it) {
    return it->second;
  }
  return nullptr;
}

void Forget(const std::string& key, const SqliteVecClient* c) {
  auto& m = SqliteClientMap();
  std::lock_guard lock(m.mu);
  auto it = m.clients.find(key);
  if (it != m.clients.end() && it->second.get() == c) m.clients.erase(it);
}

base::Status EnsureDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Failf("mkdir {}: {}", dir, ec.message());
  ::chmod(dir.c_str(), 0700);
  return base::Ok();
}

}  // namespace

// ---- recovery lock ------------------------------------------------------------------------------------

namespace detail {
bool RecoverLock::try_lock_shared() {
  std::lock_guard lock(mu_);
  if (writer_ || writers_waiting_ > 0) return false;
  ++readers_;
  return true;
}
void RecoverLock::unlock_shared() {
  std::lock_guard lock(mu_);
  if (--readers_ == 0) cv_.notify_all();
}
void RecoverLock::lock() {
  std::unique_lock lock(mu_);
  ++writers_waiting_;
  cv_.wait(lock, [&] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}
void RecoverLock::unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  cv_.notify_all();
}
}  // namespace detail

// ---- paths and probe ------------------------------------------------------------------------------------

std::string GetSqliteVecDbPath(const std::string& workspacePath, const std::string& version, const std::string& mode) {
  const fs::path indexDir = fs::path(util::GetZarnHomePath()) / "index" / "vector";
  if (auto s = EnsureDir(indexDir.string()); !s) {
    lg::Errorf("[codebase]-[storage] failed to create index directory: {}, error: {}", indexDir.string(),
               s.error().String());
  }
  std::string trimmed = workspacePath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string folder = fs::path(trimmed).filename().string();
  if (folder.empty()) folder = trimmed.empty() ? "." : trimmed;
  std::string storeFolder = folder + "_" + definition::GetWorkspaceId(workspacePath);
  if (mode == "wiki") storeFolder += "_wiki";
  const fs::path dir = indexDir / version / storeFolder;
  if (auto s = EnsureDir(dir.string()); !s) {
    lg::Errorf("[codebase]-[storage] failed to create database directory: {}, error: {}", dir.string(),
               s.error().String());
  }
  const char* file = mode == "completion" ? "completion.db" : mode == "wiki" ? "wiki.db" : "chat.db";
  std::string path = (dir / file).string();
  lg::Debugf("[codebase]-[storage] database path: {}", path);
  return path;
}

int GetEmbeddingDim(const std::string& workspacePath) {
  auto embedder = components::NewTavishEmbedder();
  auto r = embedder->CreateEmbedding(base::Background(), {"test"}, components::EmbeddingTypeQuery);
  if (!r) {
    lg::Errorf("[codebase]-[storage] calculate embedding dim error: {}, default dimension {} will be applied, "
               "workspacePath {}",
               r.error().String(), DefaultEmbeddingDim, workspacePath);
    return DefaultEmbeddingDim;
  }
  if (r->size() != 1) {
    lg::Errorf("[codebase]-[storage] the obtained embedding array size is 0, default dimension {} will be applied, "
               "workspacePath {}",
               DefaultEmbeddingDim, workspacePath);
    return DefaultEmbeddingDim;
  }
  const int dim = static_cast<int>(r->front().size());
  if (dim == 0) {
    lg::Errorf("[codebase]-[storage] the obtained embedding dimension is {}, default dimension {} will be applied, "
               "workspacePath {}",
               dim, DefaultEmbeddingDim, workspacePath);
    return DefaultEmbeddingDim;
  }
  lg::Debugf("[codebase]-[storage] the obtained embedding dimension is {}", dim);
  return dim;
}

// ---- creation -------------------------------------------------------------------------------------------

SqliteVecClient::SqliteVecClient(std::string workspacePath, std::string databasePath, int dim, std::string version,
                                 std::string mode)
    : WorkspacePath(std::move(workspacePath)),
      DatabasePath(std::move(databasePath)),
      Dim(dim),
      Version(std::move(version)),
      Mode(std::move(mode)),
      flushEmptyRecordTimeStamp_(InitialSweepTime()) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
}

SqliteVecClient::~SqliteVecClient() {
  if (cancel_) cancel_();
  if (conn_) conn_->Close();
}

base::Result<std::shared_ptr<SqliteVecClient>> NewSqliteVecClient(const std::string& workspacePath,
                                                                const std::string& version, const std::string& mode,
                                                                int dim) {
  if (workspacePath.empty()) return base::Fail("[codebase]-[storage] workspace path cannot be empty");
  const std::string base = BaseKey(workspacePath, version, mode);
  auto find = [&]() -> std::shared_ptr<SqliteVecClient> {
    return dim == -1 ? LookupAnyDim(base) : Lookup(ClientKey(workspacePath, version, mode, dim));
  };
  if (auto c = find()) return c;
  std::lock_guard lock(createMutex());
  if (auto c = find()) return c;

  std::string path = GetSqliteVecDbPath(workspacePath, version, mode);
  if (dim == -1) dim = GetEmbeddingDim(workspacePath);
  if (dim <= 0) return base::Failf("[codebase]-[storage] invalid embedding dimension: {}", dim);
  if (auto c = Lookup(ClientKey(workspacePath, version, mode, dim))) return c;

  std::shared_ptr<SqliteVecClient> client(new SqliteVecClient(workspacePath, path, dim, version, mode));
  if (auto s = client->createDatabase(false); !s) return std::unexpected(s.error());
  {
    auto& m = SqliteClientMap();
    std::lock_guard l(m.mu);
    m.clients[ClientKey(workspacePath, version, mode, dim)] = client;
  }
  client->startBackground();
  lg::Debug("[codebase]-[storage] create sqlite client success");
  return client;
}

void CloseAllForTest() {
  std::vector<std::shared_ptr<SqliteVecClient>> all;
  {
    auto& m = SqliteClientMap();
    std::lock_guard lock(m.mu);
    for (auto& [k, c] : m.clients) all.push_back(c);
  }
  for (auto& c : all) (void)c->Close();
}

void SqliteVecClient::startBackground() {
  std::weak_ptr<SqliteVecClient> weak = weak_from_this();
  base::Every(ctx_, kRecoverForgiveEvery, [weak] {
    auto self = weak.lock();
    if (!self) return;
    ForgiveOneRecovery(self->recoverTimes_);
  });
  maybeStartSweep();
}

std::string SqliteVecClient::getFullTableName(const std::string& name) const {
  if (name == kChunkTable || name == kChunkFilePathIndex || name == kEmbeddingTable || name == kIndexRecordTable) {
    return fmt::format("{}_{}", name, Dim);
  }
  return fmt::format("{}_{}", kEmbeddingTable, Dim);
}

base::Status SqliteVecClient::createDatabase(bool overwrite) {
  const fs::path file(DatabasePath);
  if (auto s = EnsureDir(file.parent_path().string()); !s) {
    lg::Errorf("[codebase]-[storage] failed to create database directory: {}, error: {}", file.parent_path().string(),
               s.error().String());
    return s;
  }
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  if (overwrite) {
    // Only this store's file and its journal files: a neighbouring store in the folder stays.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::error_code ec;
      fs::remove(DatabasePath + suffix, ec);
      if (ec) {
        lg::Errorf("[codebase]-[storage] delete database file error: {}", ec.message());
        return base::Failf("remove {}{}: {}", DatabasePath, suffix, ec.message());
      }
    }
    lg::Debugf("[codebase]-[storage] overwrite database file success, database path: {}", DatabasePath);
  }
  if (auto s = sqlite::EnableVecExtension(); !s) {
    lg::Errorf("[codebase]-[storage] create database file error: {}", s.error().String());
    return s;
  }
  sqlite::PoolOptions opts;
  opts.max_open = kMaxOpenConns;
  opts.max_idle = kMaxOpenConns;
  opts.max_lifetime = std::chrono::hours(24 * 365);
  opts.on_connect = [](sqlite::Conn& c) -> base::Status {
    return c.ExecScript(fmt::format("PRAGMA busy_timeout = {}; PRAGMA cache_size = -{}; PRAGMA mmap_size = {};",
                                    kBusyTimeoutMs, kCacheSizeKiB, kMmapSizeBytes));
  };
  auto pool = sqlite::Pool::Open(DatabasePath, opts);
  if (!pool) {
    lg::Errorf("[codebase]-[storage] create database file error: {}", pool.error().String());
    return std::unexpected(pool.error());
  }
  conn_ = *pool;
  if (auto r = conn_->QueryInt("SELECT 1"); !r) {
    lg::Errorf("[codebase]-[storage] ping database error: {}", r.error().String());
    return std::unexpected(r.error());
  }
  if (auto r = conn_->Exec("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(r.error());
  if (auto s = checkConnection(); !s) {
    lg::Errorf("[codebase]-[storage] [recover database] check connection error: {}", s.error().String());
    return s;
  }
  if (auto s = createAllTable(); !s) {
    lg::Errorf("[codebase]-[storage] [recover database] create all table error: {}", s.error().String());
    return s;
  }
  // A closed client stays closed: only NewSqliteVecClient opens the file again, as a new client.
  lg::Debugf("[codebase]-[storage] create database file success: {}", DatabasePath);
  return base::Ok();
}

base::Status SqliteVecClient::checkConnection() {
  auto pool = conn_;
  if (!pool) return base::Fail("sql: database is closed");
  std::string version;
  auto s = pool->Query("select sqlite_version()", {}, [&](const sqlite::Stmt& st) -> base::Status {
    version = st.Text(0);
    return base::Ok();
  });
  if (!s) {
    lg::Errorf("[codebase]-[storage] check connection error: {}", s.error().String());
    return s;
  }
  return base::Ok();
}

base::Result<bool> SqliteVecClient::checkTableExists(const std::string& name) {
  auto found = TableExists(*conn_, getFullTableName(name));
  if (!found) {
    lg::Errorf("[codebase]-[storage] check {} table exists error: {}", name, found.error().String());
    recoverAsync(found.error());
  }
  return found;
}

base::Status SqliteVecClient::createAllTable() {
  struct Object {
    const char* name;
    std::string sql;
    const char* failure;
  };
  const std::string embedding = getFullTableName(kEmbeddingTable);
  const std::string chunk = getFullTableName(kChunkTable);
  const std::string index = getFullTableName(kChunkFilePathIndex);
  const std::string record = getFullTableName(kIndexRecordTable);
  const Object objects[] = {
      {kEmbeddingTable,
       fmt::format("CREATE VIRTUAL TABLE {} USING vec0(chunk_id TEXT PRIMARY KEY, embedding float[{}])", embedding, Dim),
       "[codebase]-[storage] create embedding data table error: {}"},
      {kChunkTable,
       fmt::format("CREATE TABLE IF NOT EXISTS {} (chunk_id TEXT PRIMARY KEY, file_path TEXT, file_name TEXT, "
                   "start_line INTEGER, end_line INTEGER, start_offset INTEGER, end_offset INTEGER)",
                   chunk),
       "[codebase]-[storage] create chunk data table error: {}"},
      {kChunkFilePathIndex, fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} (file_path);", index, chunk),
       "[codebase]-[storage] create chunk data index error: {}"},
      {kIndexRecordTable,
       fmt::format("CREATE TABLE IF NOT EXISTS {} (file_path TEXT PRIMARY KEY, identifier TEXT, record_time INTEGER)",
                   record),
       "[codebase]-[storage] create index record table error: {}"},
  };
  for (const auto& o : objects) {
    auto present = checkTableExists(o.name);
    if (!present) return std::unexpected(present.error());
    if (*present) continue;
    if (auto r = conn_->Exec(o.sql); !r) {
      lg::Error(fmt::format(fmt::runtime(o.failure), r.error().String()));
      return std::unexpected(r.error());
    }
  }
  maybeStartSweep();
  return base::Ok();
}

void SqliteVecClient::maybeStartSweep() {
  {
    std::lock_guard lock(sweepMu_);
    const auto now = base::Now();
    if (now - flushEmptyRecordTimeStamp_ < kSweepEvery) return;
    flushEmptyRecordTimeStamp_ = now;
  }
  std::weak_ptr<SqliteVecClient> weak = weak_from_this();
  if (weak.expired()) {
    // Not yet shared (first open inside NewSqliteVecClient): startBackground sweeps instead.
    std::lock_guard lock(sweepMu_);
    flushEmptyRecordTimeStamp_ = InitialSweepTime();
    return;
  }
  base::Go([weak] {
    auto self = weak.lock();
    if (!self || self->ctx_.Done()) return;
    auto s = self->flushEmptyIndexRecord();
    if (!s) {
      lg::Errorf("[codebase]-[storage] flush empty record error: {}", s.error().String());
      self->recoverDatabase(s.error());
    }
  });
}

// ---- guard ---------------------------------------------------------------------------------------------

std::optional<SqliteVecClient::Hold> SqliteVecClient::available(std::string_view tag) {
  auto refuse = [&]() -> std::optional<Hold> {
    lg::Errorf("[codebase]-[storage] {} is ignored, database is recovering, database path: {}", tag, DatabasePath);
    return std::nullopt;
  };
  if (recovering_.load() || closed_.load()) return refuse();
  if (!recoverMtx_.try_lock_shared()) return refuse();
  Hold h(&recoverMtx_);
  if (!conn_ || closed_.load()) return refuse();
  return h;
}

void SqliteVecClient::reportPanic(std::string_view function, const std::vector<std::string>& stacks) {
  std::string joined;
  for (size_t i = 0; i < stacks.size(); ++i) joined += (i ? "@~@~@" : "") + stacks[i];
  core::telemetry::EventData data = {{"full_workspace_path", WorkspacePath},
                                     {"dim", std::to_string(Dim)},
                                     {"vector_version", "v6"},
                                     {"panic_msg", joined},
                                     {"function", std::string(function)}};
  base::Go([data = std::move(data)]() mutable {
    core::telemetry::Report("chat-codebase-vector-storage-panic", util::NewUUID(), std::move(data));
  });
}

void SqliteVecClient::recoverAsync(base::Error err) {
  if (closed_.load()) return;
  std::weak_ptr<SqliteVecClient> weak = weak_from_this();
  base::Go([weak, err = std::move(err)] {
    if (auto self = weak.lock()) self->recoverDatabase(err);
  });
}

// ---- recovery ------------------------------------------------------------------------------------------

void SqliteVecClient::recoverDatabase(std::optional<base::Error> failed) {
  if (!failed) {
    lg::Debugf("[codebase]-[storage] [recover database] skip, failed error is nil, database path: {}", DatabasePath);
    return;
  }
  if (failed->Is(DatabaseRecoveringError) || failed->Is(DatabaseClosedError)) return;
  bool expected = false;
  if (!recovering_.compare_exchange_strong(expected, true)) {
    lg::Debugf("[codebase]-[storage] [recover database] skip, database is recovering, database path: {}", DatabasePath);
    return;
  }
  bool crashed = false;
  std::string crashText;
  try {
    recoverMtx_.lock();
    struct Unlock {
      detail::RecoverLock& l;
      ~Unlock() { l.unlock(); }
    } unlock{recoverMtx_};
    if (closed_.load()) {
      recovering_.store(false);
      return;
    }
    lg::Errorf("[codebase]-[storage] [recover database] start, database path: {}, occur error: {}", DatabasePath,
               failed->String());
    // Only a file SQLite itself reports as damaged is rebuilt; everything else reopens it.
    bool overwrite = IsCorruption(*failed);
    if (IsBusy(*failed)) {
      base::SleepFor(ctx_, std::chrono::milliseconds(500));
    } else if (recoverTimes_.fetch_add(1) + 1 >= kForcedCheckRecoveries) {
      recoverTimes_.store(0);
      // Many failures together: rebuild only when the file fails SQLite's own check.
      if (!overwrite && conn_) {
        std::string verdict;
        auto s = conn_->Query("PRAGMA quick_check;", {}, [&](const sqlite::Stmt& st) -> base::Status {
          if (verdict.empty()) verdict = st.Text(0);
          return base::Ok();
        });
        overwrite = (!s && IsCorruption(s.error())) || (s && verdict != "ok");
      }
      lg::Errorf("[codebase]-[storage] [recover database] recover too many times, database path: {}, overwrite: {}",
                 DatabasePath, overwrite);
    }
    if (auto s = createDatabase(overwrite); !s) {
      lg::Errorf("[codebase]-[storage] [recover database] create database file error: {}", s.error().String());
    } else {
      lg::Infof("[codebase]-[storage] [recover database] success, database path: {}", DatabasePath);
    }
  } catch (...) {
    crashed = true;
    crashText = ExceptionText(std::current_exception());
    lg::Errorf("[codebase]-[storage] [recover database] panic, database path: {}, panic: {}", DatabasePath, crashText);
  }
  recovering_.store(false);
  if (crashed) {
    reportPanic("recoverDatabase", {core::stable::CaptureStack()});
    recoverAsync(base::Error("file is not a database"));
  }
}

// ---- close ---------------------------------------------------------------------------------------------

base::Status SqliteVecClient::Close() {
  if (closed_.exchange(true)) return base::Ok();
  Forget(ClientKey(WorkspacePath, Version, Mode, Dim), this);
  cancel_();
  base::Status out = base::Ok();
  try {
    // Waits for running operations and a running recovery; none is admitted afterwards.
    std::lock_guard lock(recoverMtx_);
    if (conn_) {
      conn_->Close();
      conn_.reset();
    }
  } catch (const std::exception& e) {
    lg::Errorf("[codebase]-[storage] [close] recover from panic: {}", e.what());
    out = base::Failf("close: {}", e.what());
  }
  return out;
}

// ---- chunk lookup by file ------------------------------------------------------------------------------

base::Result<std::vector<StorageChunk>> SqliteVecClient::queryChunkTable(const QueryCondition& condition) {
  using R = base::Result<std::vector<StorageChunk>>;
  return guarded("[query chunk]", "queryChunkTable", ErrorResult<R>, [&]() -> R {
                      std::string sql = fmt::format("SELECT {} FROM {} WHERE ", kChunkColumns,
                                                    getFullTableName(kChunkTable));
                      sqlite::Args args;
                      if (std::string exact(base::TrimSpace(condition.ExactFilePath)); !exact.empty()) {
                        sql += "file_path = ?;";
                        args.push_back(exact);
                      } else if (std::string folder(base::TrimSpace(condition.FilePathPattern)); !folder.empty()) {
                        auto m = FileOrFolderMatch(folder);
                        sql += m.sql + ";";
                        args = std::move(m.args);
                      } else {
                        return std::vector<StorageChunk>{};
                      }
                      std::vector<StorageChunk> out;
                      auto s = conn_->Query(sql, args, [&](const sqlite::Stmt& st) -> base::Status {
                        out.push_back(ReadChunkRow(st));
                        return base::Ok();
                      });
                      if (!s) {
                        lg::Errorf("[codebase]-[storage] [query chunk] error: {}", s.error().String());
                        return std::unexpected(s.error());
                      }
                      return out;
                    });
}

// ---- sweep ---------------------------------------------------------------------------------------------

base::Status SqliteVecClient::flushEmptyIndexRecord() {
  return guarded("[flush]", "flushEmptyIndexRecord", ErrorResult<base::Status>, [&]() -> base::Status {
        auto present = checkTableExists(kIndexRecordTable);
        if (!present || !*present) return base::Fail("[codebase]-[storage] index record table not exists");
        const std::string record = getFullTableName(kIndexRecordTable);
        std::vector<std::string> paths;
        auto s = conn_->Query(fmt::format("SELECT file_path,identifier,record_time FROM {}", record), {},
                              [&](const sqlite::Stmt& st) -> base::Status {
                                paths.push_back(st.Text(0));
                                return base::Ok();
                              });
        if (!s) {
          lg::Errorf("[codebase]-[storage] [flush record query] scan error: {}", s.error().String());
          return s;
        }
        for (const auto& path : paths) {
          QueryCondition c;
          c.ExactFilePath = path;
          auto chunks = queryChunkTable(c);
          if (!chunks) {
            lg::Errorf("[codebase]-[storage] [flush chunk query] query error: {}", chunks.error().String());
            return std::unexpected(chunks.error());
          }
          if (!chunks->empty()) continue;
          auto f = RunTx(*conn_, [&](sqlite::Conn& conn) -> base::Status {
            auto r = conn.Exec(fmt::format("DELETE FROM {} WHERE file_path = ?;", record), {path});
            if (!r) {
              lg::Errorf("[codebase]-[storage] [flush record delete] delete index record error: {}",
                         r.error().String());
              return std::unexpected(r.error());
            }
            return base::Ok();
          }, "[codebase]-[storage] [flush record delete] rollback transaction error: {}");
          if (f) {
            if (f->stage == TxStage::Begin) {
              lg::Errorf("[codebase]-[storage] [flush record delete] begin transaction error: {}", f->err.String());
            } else if (f->stage == TxStage::Commit) {
              lg::Errorf("[codebase]-[storage] [flush record delete] commit transaction error: {}", f->err.String());
              recoverAsync(f->err);
            }
            return std::unexpected(f->err);
          }
        }
        return base::Ok();
      });
}

}  // namespace kemor::storage::vector
