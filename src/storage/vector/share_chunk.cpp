#include "storage/vector/share_chunk.h"

#include <sys/stat.h>

#include <filesystem>

#include "auth/user_info.h"
#include "base/task_pool.h"
#include "base/timer.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "storage/vector/internal.h"
#include "util/folders.h"
#include "util/uuid.h"

namespace kemor::storage::vector {

namespace fs = std::filesystem;
using namespace detail;

const base::Error ErrShareChunkDataIllegal = base::Error::Sentinel("data is illegal");

namespace {

constexpr const char* kShareChunkTable = "share_chunks";
constexpr int kShareChunkConns = 3;
constexpr int kShareChunkBusyMs = 5000;
constexpr int kShareChunkForcedOverwrite = 20;
constexpr auto kShareChunkEvictEvery = std::chrono::hours(3);
constexpr auto kShareChunkForgiveEvery = std::chrono::hours(6);
constexpr auto kShareChunkFileCheckEvery = std::chrono::hours(6);

std::mutex g_shareChunkMtx;
SwappedPtr<shareChunkClient> g_globalShareChunkEngine;

std::mutex g_shareChunkHookMu;
std::function<void(std::string_view)> g_shareChunkFaultHook;

void RunShareChunkFaultHook(std::string_view function) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(g_shareChunkHookMu);
    hook = g_shareChunkFaultHook;
  }
  if (hook) hook(function);
}

base::Status EnsureShareChunkDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::Failf("mkdir {}: {}", dir.string(), ec.message());
  ::chmod(dir.c_str(), 0700);
  return base::Ok();
}

// The last element of a path, as filepath.Base gives it.
std::string LastPathElement(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// ---- the guarded frame ----------------------------------------------------------------------------------

// The words an operation's messages use and the name its fault reports carry.
struct detail::ShareChunkStep {
  const char* words;
  const char* function;
};

namespace {
constexpr ShareChunkStep kQueryStep{"query", "queryShareChunk"};
constexpr ShareChunkStep kInsertStep{"insert", "insertShareChunk"};
constexpr ShareChunkStep kIncrementStep{"increment", "incrementShareChunkHitCnt"};
constexpr ShareChunkStep kDeleteStep{"delete", "Delete"};
constexpr ShareChunkStep kVexumStep{"vexum", "queryShareChunkForVexum"};
constexpr ShareChunkStep kDropStep{"drop data", "dropData"};
}  // namespace

class shareChunkClient::Hold {
 public:
  Hold(std::shared_lock<std::shared_mutex> lock, std::shared_ptr<sqlite::Pool> pool)
      : lock_(std::move(lock)), pool_(std::move(pool)) {}
  sqlite::Pool& pool() const { return *pool_; }
  void release() {
    if (lock_.owns_lock()) lock_.unlock();
  }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  std::shared_ptr<sqlite::Pool> pool_;
};

std::optional<shareChunkClient::Hold> shareChunkClient::available(const Step& step) {
  auto refuse = [&]() -> std::optional<Hold> {
    lg::Errorf("[codebase]-[share chunk] [{}] is ignored, database is recovering, database path: {}", step.words,
               DatabasePath);
    return std::nullopt;
  };
  if (!conn_.load()) {
    recoverAsync(base::Error("conn is nil"));
    return refuse();
  }
  if (recovering_.load()) return refuse();
  std::shared_lock lock(recoverMtx_, std::try_to_lock);
  if (!lock.owns_lock()) return refuse();
  // A recovery that failed may have left no pool between the first look and the lock.
  auto pool = conn_.load();
  if (!pool) {
    recoverAsync(base::Error("conn is nil"));
    return refuse();
  }
  return Hold(std::move(lock), std::move(pool));
}

// Runs body(pool) holding the read side of the recovery lock. A refused call gives `refused`; a fault
// inside is logged, reported and answered with an internal error, and the file is rebuilt.
template <class R, class Body>
R shareChunkClient::guarded(const Step& step, R refused, Body&& body) {
  auto hold = available(step);
  if (!hold) return refused;
  std::optional<R> out;
  std::string stacks;
  std::string crash;
  try {
    RunShareChunkFaultHook(step.function);
    out.emplace(body(hold->pool()));
  } catch (...) {
    crash = ExceptionText(std::current_exception());
    lg::Errorf("[codebase]-[share chunk] [{}] panic, database path: {}, panic: {}", step.words, DatabasePath, crash);
    stacks = core::stable::CaptureStack();
  }
  hold->release();
  if (!out) {
    reportPanic(step.function, stacks);
    recoverAsync(base::Error("file is not a database"));
    return R(base::Failf("internal error: {} crashed: {}", step.function, crash));
  }
  return std::move(*out);
}

void shareChunkClient::reportPanic(std::string_view function, const std::string& stacks) {
  spawn([data = core::telemetry::EventData{{"vector_version", kShareChunkVersion},
                                           {"panic_msg", stacks},
                                           {"function", std::string(function)}}](shareChunkClient&) mutable {
    data["user_type"] = auth::GetUserType();
    core::telemetry::Report("chat-codebase-share-chunk-panic", util::NewUUID(), std::move(data));
  });
}

void shareChunkClient::spawn(std::function<void(shareChunkClient&)> fn) {
  {
    std::lock_guard lock(tasksMu_);
    if (stopped_) return;
    ++tasks_;
  }
  base::Go([self = shared_from_this(), fn = std::move(fn)] {
    try {
      fn(*self);
    } catch (const std::exception& e) {
      lg::Errorf("[codebase]-[share chunk] task panic, database path: {}, panic: {}", self->DatabasePath, e.what());
    }
    std::lock_guard lock(self->tasksMu_);
    if (--self->tasks_ == 0) self->tasksCv_.notify_all();
  });
}

void shareChunkClient::recoverAsync(base::Error err) {
  spawn([err = std::move(err)](shareChunkClient& c) { c.recoverDatabase(err); });
}

// ---- creation ---------------------------------------------------------------------------------------------

std::string GetShareChunkDbPath(const std::string& version, const std::string& mode) {
  const fs::path indexDir = fs::path(util::GetZarnHomePath()) / "index" / "vector";
  if (auto s = EnsureShareChunkDir(indexDir); !s) {
    lg::Errorf("[codebase]-[share chunk] failed to create index directory: {}, error: {}", indexDir.string(),
               s.error().String());
  }
  const fs::path dir = indexDir / version / ".chunks";
  if (auto s = EnsureShareChunkDir(dir); !s) {
    lg::Errorf("[codebase]-[share chunk] failed to create database directory: {}, error: {}", dir.string(),
               s.error().String());
  }
  std::string path = (dir / (mode == "completion" ? "completion.db" : "chat.db")).string();
  lg::Debugf("[codebase]-[share chunk] database path: {}", path);
  return path;
}

shareChunkClient::shareChunkClient(std::string databasePath) : DatabasePath(std::move(databasePath)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
}

shareChunkClient::~shareChunkClient() {
  if (cancel_) cancel_();
  if (auto pool = conn_.load()) pool->Close();
}

base::Status NewGlobalShareChunkClient() {
  if (g_globalShareChunkEngine.load()) return base::Ok();
  std::lock_guard lock(g_shareChunkMtx);
  if (g_globalShareChunkEngine.load()) return base::Ok();
  auto client = std::make_shared<shareChunkClient>(GetShareChunkDbPath(kShareChunkVersion, kShareChunkMode));
  if (auto s = client->createDatabase(false); !s) {
    lg::Errorf("[codebase]-[share chunk] create database file error: {}", s.error().String());
    client->stop();
    return s;
  }
  client->startBackground();
  lg::Debug("[codebase]-[share chunk] create client success");
  g_globalShareChunkEngine.store(std::move(client));
  return base::Ok();
}

base::Result<std::optional<StorageChunk>> QueryShareChunk(const std::string& contentChunkId) {
  if (auto s = NewGlobalShareChunkClient(); !s) return std::unexpected(s.error());
  auto client = g_globalShareChunkEngine.load();
  if (!client) return std::unexpected(DatabaseRecoveringError);
  return client->Query(contentChunkId);
}

base::Status InsertShareChunk(const std::string& contentChunkId, const std::string& chunkId,
                              const std::string& workspacePath, int64_t hitCnt) {
  if (auto s = NewGlobalShareChunkClient(); !s) return s;
  auto client = g_globalShareChunkEngine.load();
  if (!client) return std::unexpected(DatabaseRecoveringError);
  return client->Insert({contentChunkId, chunkId, workspacePath, hitCnt});
}

std::shared_ptr<shareChunkClient> GlobalShareChunkClientForTest() { return g_globalShareChunkEngine.load(); }

void ResetShareChunkForTest() {
  std::lock_guard lock(g_shareChunkMtx);
  if (auto c = g_globalShareChunkEngine.exchange(nullptr)) c->stop();
}

void SetShareChunkFaultHookForTest(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(g_shareChunkHookMu);
  g_shareChunkFaultHook = std::move(hook);
}

base::Status shareChunkClient::createDatabase(bool overwrite) {
  const fs::path file(DatabasePath);
  const fs::path dir = file.parent_path();
  if (auto s = EnsureShareChunkDir(dir); !s) return s;
  if (auto old = conn_.exchange(nullptr)) old->Close();
  if (overwrite) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) {
      lg::Errorf("[codebase]-[share chunk] delete database file error: {}", ec.message());
      return base::Failf("remove {}: {}", dir.string(), ec.message());
    }
    if (auto s = EnsureShareChunkDir(dir); !s) {
      lg::Errorf("[codebase]-[share chunk] create database directory error: {}", s.error().String());
      return s;
    }
    lg::Debugf("[codebase]-[share chunk] overwrite database file success, database path: {}", DatabasePath);
  }
  sqlite::PoolOptions opts;
  opts.max_open = kShareChunkConns;
  opts.max_idle = kShareChunkConns;
  opts.max_lifetime = std::chrono::hours(24 * 365);
  opts.on_connect = [](sqlite::Conn& c) -> base::Status {
    return c.ExecScript(fmt::format("PRAGMA busy_timeout = {}; PRAGMA synchronous = NORMAL;", kShareChunkBusyMs));
  };
  auto pool = sqlite::Pool::Open(DatabasePath, opts);
  if (!pool) {
    lg::Errorf("[codebase]-[share chunk] create database file error: {}", pool.error().String());
    return std::unexpected(pool.error());
  }
  conn_.store(*pool);
  if (auto r = (*pool)->QueryInt("SELECT 1"); !r) {
    lg::Errorf("[codebase]-[share chunk] ping database error: {}", r.error().String());
    return std::unexpected(r.error());
  }
  for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA cache_size = -5120;"}) {
    if (auto r = (*pool)->Exec(pragma); !r) return std::unexpected(r.error());
  }
  if (auto s = checkConnection(); !s) {
    lg::Errorf("[codebase]-[share chunk] [recover database] check connection error: {}", s.error().String());
    return s;
  }
  base::Status table = base::Ok();
  auto present = checkShareChunkTableExists();
  if (!present) {
    table = std::unexpected(present.error());
  } else if (!*present) {
    table = createShareChunkTable();
  }
  if (!table) {
    lg::Errorf("[codebase]-[share chunk] create share chunk table error: {}", table.error().String());
    return table;
  }
  lg::Debugf("[codebase]-[share chunk] create database file success: {}", DatabasePath);
  return base::Ok();
}

base::Status shareChunkClient::checkConnection() {
  auto pool = conn_.load();
  if (!pool) return base::Fail("sql: database is closed");
  auto s = pool->Query("select sqlite_version()", {}, [](const sqlite::Stmt&) -> base::Status { return base::Ok(); });
  if (!s) lg::Errorf("[codebase]-[share chunk] check connection error: {}", s.error().String());
  return s;
}

base::Result<bool> shareChunkClient::checkShareChunkTableExists() {
  auto found = TableExists(*conn_.load(), kShareChunkTable);
  if (!found) {
    lg::Errorf("[codebase]-[share chunk] check {} table exists error: {}", kShareChunkTable, found.error().String());
    recoverAsync(found.error());
  }
  return found;
}

base::Status shareChunkClient::createShareChunkTable() {
  auto r = conn_.load()->Exec(fmt::format("CREATE TABLE IF NOT EXISTS {} (content_chunk_id TEXT PRIMARY KEY, "
                                          "sqlite_chunk_id TEXT, repo_path TEXT, hit_cnt INTEGER)",
                                          kShareChunkTable));
  if (!r) {
    lg::Errorf("[codebase]-[share chunk] create share chunk table error: {}", r.error().String());
    return std::unexpected(r.error());
  }
  return base::Ok();
}

// ---- background jobs -------------------------------------------------------------------------------------

void shareChunkClient::startBackground() {
  std::weak_ptr<shareChunkClient> weak = weak_from_this();
  base::Every(ctx_, kShareChunkForgiveEvery, [weak] {
    auto self = weak.lock();
    if (!self) return;
    ForgiveOneRecovery(self->recoverTimes_);
    if (++self->rounds_ % 2 == 0) self->spawn([](shareChunkClient& c) { c.reportVexum(); });
  });
  base::Every(ctx_, kShareChunkEvictEvery, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto n = self->queryShareChunkForVexum("storage_cnt", 0, 0);
    if (n && n->Cnt > kShareChunkMaxRows) self->spawn([](shareChunkClient& c) { c.dropData(); });
  });
  base::Every(ctx_, kShareChunkFileCheckEvery, [weak] {
    if (auto self = weak.lock()) self->rebuildMissingFile();
  });
}

void shareChunkClient::rebuildMissingFile() {
  std::error_code ec;
  if (fs::exists(DatabasePath, ec) || ec) return;
  lg::Errorf("[codebase]-[share chunk] database file not exists: {}, start to rebuild", DatabasePath);
  bool expected = false;
  // A running recovery rebuilds the file itself.
  if (!recovering_.compare_exchange_strong(expected, true)) return;
  base::Status s = base::Ok();
  {
    std::unique_lock lock(recoverMtx_);
    s = createDatabase(false);
  }
  recovering_.store(false);
  if (!s) {
    lg::Errorf("[codebase]-[share chunk] create database file error: {}", s.error().String());
    recoverAsync(s.error());
  }
}

void shareChunkClient::stop() {
  if (cancel_) cancel_();
  std::unique_lock lock(tasksMu_);
  stopped_ = true;
  tasksCv_.wait(lock, [&] { return tasks_ == 0; });
}

// ---- recovery -------------------------------------------------------------------------------------------

void shareChunkClient::recoverDatabase(std::optional<base::Error> failed) {
  if (!failed) {
    lg::Errorf("[codebase]-[share chunk] [recover database] skip, err is nil, database path: {}", DatabasePath);
    return;
  }
  if (failed->Is(DatabaseRecoveringError)) return;
  bool expected = false;
  if (!recovering_.compare_exchange_strong(expected, true)) {
    lg::Debugf("[codebase]-[share chunk] [recover database] skip, database is recovering, database path: {}",
               DatabasePath);
    return;
  }
  bool crashed = false;
  try {
    std::unique_lock lock(recoverMtx_);
    if (IsBusy(*failed)) {
      base::SleepFor(ctx_, std::chrono::milliseconds(500));
    } else {
      recoverTimes_.fetch_add(1);
    }
    // A damaged file never heals by reopening it: it is rebuilt at once, as after many failures.
    const bool overwrite = recoverTimes_.load() >= kShareChunkForcedOverwrite ||
                           failed->String() == "file is not a database" || IsCorruption(*failed);
    lg::Errorf("[codebase]-[share chunk] [recover database] start, database path: {}, occur error: {}", DatabasePath,
               failed->String());
    if (auto s = createDatabase(overwrite); !s) {
      lg::Errorf("[codebase]-[storage] [recover database] create database file error: {}", s.error().String());
    } else {
      lg::Infof("[codebase]-[share chunk] [recover database] success, database path: {}", DatabasePath);
    }
  } catch (...) {
    crashed = true;
    lg::Errorf("[codebase]-[share chunk] [recover database] database path: {}, panic: {}", DatabasePath,
               ExceptionText(std::current_exception()));
  }
  recovering_.store(false);
  if (crashed) recoverAsync(base::Error("file is not a database"));
}

// ---- operations ------------------------------------------------------------------------------------------

base::Result<std::optional<ShareChunkEntity>> shareChunkClient::queryShareChunk(const std::string& contentChunkId) {
  using R = base::Result<std::optional<ShareChunkEntity>>;
  return guarded(kQueryStep, R(std::unexpected(DatabaseRecoveringError)), [&](sqlite::Pool& pool) -> R {
    if (contentChunkId.empty()) {
      lg::Error("[codebase]-[share chunk] [query] data is illegal");
      return std::unexpected(ErrShareChunkDataIllegal);
    }
    std::optional<ShareChunkEntity> row;
    auto s = pool.Query(fmt::format("SELECT content_chunk_id, sqlite_chunk_id, repo_path, hit_cnt FROM {} WHERE "
                                    "content_chunk_id = ?",
                                    kShareChunkTable),
                        {contentChunkId}, [&](const sqlite::Stmt& st) -> base::Status {
                          if (!row) row = ShareChunkEntity{st.Text(0), st.Text(1), st.Text(2), st.Int(3)};
                          return base::Ok();
                        });
    if (!s) {
      lg::Errorf("[codebase]-[share chunk] [query] error: {}", s.error().String());
      return std::unexpected(s.error());
    }
    if (row && row->ContentChunkId.empty()) row.reset();
    return row;
  });
}

// One statement in a write transaction of its own. Failed executions and commits start a recovery
// when recoverOnFailure is set.
base::Status shareChunkClient::writeOne(const Step& step, const std::string& sql, sqlite::Args args,
                                        bool recoverOnFailure) {
  return guarded(step, base::Status(std::unexpected(DatabaseRecoveringError)), [&](sqlite::Pool& pool) {
    const std::string rollback =
        fmt::format("[codebase]-[share chunk] [{}] rollback failed, database path: {}, err: {{}}", step.words,
                    DatabasePath);
    std::unique_lock writer(writeMu_);
    auto f = RunTx(pool, [&](sqlite::Conn& c) -> base::Status {
      auto r = c.Exec(sql, args);
      return r ? base::Ok() : base::Status(std::unexpected(r.error()));
    }, rollback);
    writer.unlock();
    if (!f) return base::Ok();
    const bool drop = &step == &kDropStep;
    switch (f->stage) {
      case TxStage::Begin:
        lg::Errorf("[codebase]-[share chunk] [{}] {}begin error: {}", step.words, drop ? "" : "chunk ",
                   f->err.String());
        break;
      case TxStage::Body:
        lg::Errorf("[codebase]-[share chunk] [{}] chunk error: {}", step.words, f->err.String());
        if (recoverOnFailure) recoverAsync(f->err);
        break;
      case TxStage::Commit:
        lg::Errorf("[codebase]-[share chunk] [{}] chunk commit error: {}", step.words, f->err.String());
        if (recoverOnFailure) recoverAsync(f->err);
        break;
    }
    return base::Status(std::unexpected(f->err));
  });
}

base::Status shareChunkClient::insertShareChunk(const std::string& contentChunkId, const std::string& chunkId,
                                                const std::string& workspacePath, int64_t hitCnt) {
  if (contentChunkId.empty() || chunkId.empty() || workspacePath.empty()) {
    lg::Error("[codebase]-[share chunk] [insert] data is illegal");
    return std::unexpected(ErrShareChunkDataIllegal);
  }
  return writeOne(kInsertStep,
                  fmt::format("INSERT OR REPLACE INTO {} (content_chunk_id, sqlite_chunk_id, repo_path, hit_cnt) "
                              "VALUES (?, ?, ?, ?)",
                              kShareChunkTable),
                  {contentChunkId, chunkId, workspacePath, hitCnt}, false);
}

base::Status shareChunkClient::incrementShareChunkHitCnt(const ShareChunkEntity& entity) {
  if (entity.ContentChunkId.empty()) {
    return guarded(kIncrementStep, base::Status(std::unexpected(DatabaseRecoveringError)),
                   [](sqlite::Pool&) -> base::Status {
                     lg::Error("[codebase]-[share chunk] [increment] data is illegal");
                     return std::unexpected(ErrShareChunkDataIllegal);
                   });
  }
  return writeOne(kIncrementStep,
                  fmt::format("UPDATE {} SET hit_cnt = hit_cnt + 1 WHERE content_chunk_id = ?", kShareChunkTable),
                  {entity.ContentChunkId}, false);
}

base::Status shareChunkClient::Delete(const ShareChunkEntity& entity) {
  if (entity.ContentChunkId.empty()) {
    lg::Error("[codebase]-[share chunk] [delete] data is illegal");
    return std::unexpected(ErrShareChunkDataIllegal);
  }
  return writeOne(kDeleteStep, fmt::format("DELETE FROM {} WHERE content_chunk_id = ?", kShareChunkTable),
                  {entity.ContentChunkId}, true);
}

void shareChunkClient::dropData() {
  (void)writeOne(kDropStep,
                 fmt::format("DELETE FROM {0} WHERE content_chunk_id IN (SELECT content_chunk_id FROM {0} ORDER BY "
                             "hit_cnt ASC LIMIT {1})",
                             kShareChunkTable, kShareChunkDropRows),
                 {}, false);
}

base::Result<std::optional<StorageChunk>> shareChunkClient::Query(const std::string& contentChunkId) {
  if (contentChunkId.empty()) {
    lg::Error("[codebase]-[share chunk] [query] data is illegal");
    return std::unexpected(ErrShareChunkDataIllegal);
  }
  auto row = queryShareChunk(contentChunkId);
  if (!row) {
    lg::Errorf("[codebase]-[share chunk] [query] query error: {}", row.error().String());
    recoverAsync(row.error());
    return std::unexpected(row.error());
  }
  if (!*row) return std::optional<StorageChunk>{};
  const ShareChunkEntity entity = **row;
  auto store = NewSqliteVecClient(entity.RepoPath, kShareChunkVersion, kShareChunkMode, -1);
  if (!store) {
    lg::Errorf("[codebase]-[share chunk] create sqlite client error: {}", store.error().String());
    return std::unexpected(store.error());
  }
  auto chunk = (*store)->QueryEmbedding(entity.SqliteChunkId);
  if (!chunk) {
    lg::Errorf("[codebase]-[share chunk] query sqlite embedding error: {}", chunk.error().String());
    return std::unexpected(chunk.error());
  }
  if (*chunk) {
    spawn([entity](shareChunkClient& c) {
      if (auto s = c.incrementShareChunkHitCnt(entity); !s) {
        lg::Errorf("[codebase]-[share chunk] [increment] share chunk error: {}", s.error().String());
        c.recoverDatabase(s.error());
      }
    });
    return chunk;
  }
  spawn([entity](shareChunkClient& c) {
    if (auto s = c.Delete(entity); !s) {
      lg::Errorf("[codebase]-[share chunk] [delete] share chunk error: {}", s.error().String());
      c.recoverDatabase(s.error());
    }
  });
  return std::optional<StorageChunk>{};
}

base::Status shareChunkClient::Insert(const ShareChunkEntity& entity) {
  if (entity.ContentChunkId.empty() || entity.SqliteChunkId.empty() || entity.RepoPath.empty()) {
    lg::Error("[codebase]-[share chunk] [insert] data is illegal");
    return std::unexpected(ErrShareChunkDataIllegal);
  }
  auto row = queryShareChunk(entity.ContentChunkId);
  if (!row) {
    lg::Errorf("[codebase]-[share chunk] [insert] query error: {}", row.error().String());
    recoverAsync(row.error());
    return std::unexpected(row.error());
  }
  if (*row) return base::Ok();
  auto s = insertShareChunk(entity.ContentChunkId, entity.SqliteChunkId, entity.RepoPath, entity.HitCnt);
  if (!s) {
    lg::Errorf("[codebase]-[share chunk] [insert] insert error: {}", s.error().String());
    recoverAsync(s.error());
  }
  return s;
}

// ---- statistics ------------------------------------------------------------------------------------------

base::Result<ShareChunkVexumResult> shareChunkClient::queryShareChunkForVexum(const std::string& method, int64_t lo,
                                                                             int64_t hi) {
  using R = base::Result<ShareChunkVexumResult>;
  if (method.empty()) return base::Fail("query method is empty");
  if (method != "storage_cnt" && method != "hit_cnt" && method != "repo_name_top10") {
    return base::Fail("query method is illegal");
  }
  return guarded(kVexumStep, R(std::unexpected(DatabaseRecoveringError)), [&](sqlite::Pool& pool) -> R {
    ShareChunkVexumResult out;
    if (method == "storage_cnt" || method == "hit_cnt") {
      const bool total = method == "storage_cnt";
      base::Result<int64_t> n =
          total ? pool.QueryInt(fmt::format("SELECT COUNT(*) FROM {}", kShareChunkTable))
          : hi == -1
              ? pool.QueryInt(fmt::format("SELECT COUNT(*) FROM {} WHERE hit_cnt >= ?", kShareChunkTable), {lo})
              : pool.QueryInt(fmt::format("SELECT COUNT(*) FROM {} WHERE hit_cnt >= ? AND hit_cnt <= ?",
                                          kShareChunkTable),
                              {lo, hi});
      if (!n) {
        lg::Errorf("[codebase]-[share chunk] [query share chunk {}] error: {}", total ? "storage cnt" : "hit",
                   n.error().String());
        recoverAsync(n.error());
        // An unread count is no figure: the caller skips what it would have sent.
        return std::unexpected(n.error());
      }
      out.Cnt = *n;
      return out;
    }
    std::string names;
    auto s = pool.Query(
        fmt::format("SELECT repo_path, COUNT(*) AS cnt FROM {} GROUP BY repo_path ORDER BY cnt DESC LIMIT 10",
                    kShareChunkTable),
        {}, [&](const sqlite::Stmt& st) -> base::Status {
          if (!names.empty()) names += ",";
          names += LastPathElement(st.Text(0));
          return base::Ok();
        });
    if (!s) {
      lg::Errorf("[codebase]-[share chunk] [query share chunk repo name top 10] error: {}", s.error().String());
      recoverAsync(s.error());
      return std::unexpected(s.error());
    }
    out.RepoNames = std::move(names);
    return out;
  });
}

void shareChunkClient::reportVexum() {
  try {
    struct Ask {
      const char* method;
      int64_t lo, hi;
      const char* failure;
      const char* key;
    };
    const Ask asks[] = {
        {"storage_cnt", 0, 0, "[codebase]-[share chunk] [report vexum] query share chunk storage error: {}",
         "total_storage_chunk_cnt"},
        {"hit_cnt", 1, 5, "[codebase]-[share chunk] [report vexum] query share chunk hit 1-5 error: {}",
         "hit_cnt_from_1_to_5"},
        {"hit_cnt", 6, 10, "[codebase]-[share chunk] [report vexum] query share chunk hit 6-10 error: {}",
         "hit_cnt_from_6_to_10"},
        {"hit_cnt", 11, 20, "[codebase]-[share chunk] [report vexum] query share chunk hit 11-20 error: {}",
         "hit_cnt_from_11_to_20"},
        {"hit_cnt", 21, -1, "[codebase]-[share chunk] [report vexum] query share chunk hit 21+ error: {}",
         "hit_cnt_upper_21"},
        {"repo_name_top10", 0, 0,
         "[codebase]-[share chunk] [report vexum] query share chunk repo name top 10 error: {}",
         "storage_repo_name_top_10"},
    };
    core::telemetry::EventData data;
    for (const Ask& a : asks) {
      auto r = queryShareChunkForVexum(a.method, a.lo, a.hi);
      if (!r) {
        lg::Error(fmt::format(fmt::runtime(a.failure), r.error().String()));
        return;
      }
      data[a.key] = std::string(a.method) == "repo_name_top10" ? r->RepoNames : std::to_string(r->Cnt);
    }
    spawn([data = std::move(data)](shareChunkClient&) mutable {
      core::telemetry::Report("chat-codebase-share-chunk", util::NewUUID(), std::move(data));
    });
  } catch (...) {
    lg::Errorf("[codebase]-[share chunk] [report vexum] panic, database path: {}, panic: {}", DatabasePath,
               ExceptionText(std::current_exception()));
    recoverAsync(base::Error("file is not a database"));
  }
}

}  // namespace kemor::storage::vector
