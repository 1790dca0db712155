#include "storage/bblotdb/bbolt_store.h"

#include "storage/sqlite/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <array>
#include <list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "common/logging/logging.h"
#include "core/errors/errors.h"

namespace kemor::storage::bblotdb {

namespace log = common::logging;
using base::Error;
using base::Result;
using base::Status;
using nlohmann::json;

namespace {

constexpr size_t kMaxIdleReaders = 8;
constexpr size_t kMaxCachedStmts = 256;

Error SqlError(int code, const std::string& message) {
  return Error::WithPayload(core::errors::SqliteError{code}, message);
}

int SqlCode(const Error& err) {
  const auto* e = err.As<core::errors::SqliteError>();
  return e ? (e->code & 0xff) : 0;
}

// Damage that SQLite proved: the only reason to throw a file away.
bool IsCorrupt(const Error& err) {
  const int c = SqlCode(err);
  return c == SQLITE_CORRUPT || c == SQLITE_NOTADB;
}

Error BucketMissing(const std::string& table) {
  return Error::WithPayload(BucketNotFound{table}, fmt::format("bucket {} not found", table));
}

// Transaction steps, each kept prepared on every connection.
enum class Tx { Begin, BeginImmediate, Commit, Rollback, Savepoint, Release, RollbackTo, Count };
constexpr const char* kTxSql[] = {"BEGIN",          "BEGIN IMMEDIATE",        "COMMIT",
                                  "ROLLBACK",       "SAVEPOINT kv_batch",     "RELEASE kv_batch",
                                  "ROLLBACK TO kv_batch"};

// The statements every bucket table is used with, kept prepared per bucket.
enum class Op { Get, Has, Put, Del, Count };
constexpr const char* kOpSql[] = {"SELECT v FROM b{} WHERE k = ?1", "SELECT 1 FROM b{} WHERE k = ?1",
                                  "INSERT OR REPLACE INTO b{}(k, v) VALUES(?1, ?2)", "DELETE FROM b{} WHERE k = ?1"};

// One SQLite connection with its prepared statements and the bucket ids it has looked up.
class Conn {
 public:
  static Result<std::unique_ptr<Conn>> Open(const std::string& path) {
    storage::sqlite::MakeDatabaseFilePrivate(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      Error err = SqlError(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return std::unexpected(err);
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Conn>(new Conn(db));
  }
  ~Conn() {
    for (auto& [_, s] : stmts_) sqlite3_finalize(s);
    for (auto* s : tx_) sqlite3_finalize(s);
    ForgetBuckets();
    sqlite3_close_v2(db_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Error Err() const { return SqlError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

  Status Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(Err());
    return base::Ok();
  }

  Status Exec(Tx t) {
    sqlite3_stmt*& s = tx_[static_cast<size_t>(t)];
    if (!s && sqlite3_prepare_v3(db_, kTxSql[static_cast<size_t>(t)], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
                  SQLITE_OK) {
      return std::unexpected(Err());
    }
    const int rc = sqlite3_step(s);
    // The error is read before the reset, which would otherwise report it again.
    Status out = rc == SQLITE_DONE || rc == SQLITE_ROW ? Status(base::Ok()) : Status(std::unexpected(Err()));
    sqlite3_reset(s);
    return out;
  }

  Result<sqlite3_stmt*> Prepare(const std::string& sql) {
    if (auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
    if (stmts_.size() >= kMaxCachedStmts) {
      for (auto& [_, s] : stmts_) sqlite3_finalize(s);
      stmts_.clear();
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK) {
      return std::unexpected(Err());
    }
    stmts_.emplace(sql, s);
    return s;
  }

  // The statement op on bucket table b<id>, prepared once.
  Result<sqlite3_stmt*> Prepare(int64_t id, Op op) {
    auto& set = bucketStmts_[id];
    sqlite3_stmt*& s = set[static_cast<size_t>(op)];
    if (s) return s;
    const std::string sql = fmt::format(fmt::runtime(kOpSql[static_cast<size_t>(op)]), id);
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK) {
      s = nullptr;
      return std::unexpected(Err());
    }
    return s;
  }

  // The bucket id this connection last found for the table.
  std::optional<int64_t> KnownBucket(const std::string& table) const {
    auto it = buckets_.find(table);
    if (it == buckets_.end()) return std::nullopt;
    return it->second;
  }
  void RememberBucket(const std::string& table, int64_t id) {
    if (buckets_.size() >= kMaxCachedStmts) ForgetBuckets();
    buckets_[table] = id;
  }
  // Forgets the table's id and finalizes its statements (none may be in use).
  void ForgetBucket(const std::string& table) {
    auto it = buckets_.find(table);
    if (it == buckets_.end()) return;
    if (auto st = bucketStmts_.find(it->second); st != bucketStmts_.end()) {
      for (auto* s : st->second) sqlite3_finalize(s);
      bucketStmts_.erase(st);
    }
    buckets_.erase(it);
  }

  sqlite3* raw() const { return db_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  void ForgetBuckets() {
    for (auto& [_, set] : bucketStmts_) {
      for (auto* s : set) sqlite3_finalize(s);
    }
    bucketStmts_.clear();
    buckets_.clear();
  }
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  std::array<sqlite3_stmt*, static_cast<size_t>(Tx::Count)> tx_{};
  std::unordered_map<std::string, int64_t> buckets_;
  std::unordered_map<int64_t, std::array<sqlite3_stmt*, static_cast<size_t>(Op::Count)>> bucketStmts_;
};

// A cached statement in use; reset when it goes out of scope.
class Query {
 public:
  static Result<Query> Make(Conn& c, const std::string& sql) {
    auto s = c.Prepare(sql);
    if (!s) return std::unexpected(s.error());
    return Query(c, *s);
  }
  static Result<Query> Make(Conn& c, int64_t bucket, Op op) {
    auto s = c.Prepare(bucket, op);
    if (!s) return std::unexpected(s.error());
    return Query(c, *s);
  }
  Query(Query&& o) noexcept : c_(o.c_), s_(std::exchange(o.s_, nullptr)) {}
  Query(const Query&) = delete;
  ~Query() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Status Bind(int i, std::string_view bytes) {
    // A null pointer would bind NULL; an empty blob needs a real one.
    const char* p = bytes.data() ? bytes.data() : "";
    if (sqlite3_bind_blob64(s_, i, p, bytes.size(), SQLITE_STATIC) != SQLITE_OK) return std::unexpected(c_.Err());
    return base::Ok();
  }
  Status Bind(int i, int64_t v) {
    if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) return std::unexpected(c_.Err());
    return base::Ok();
  }
  // True with a row, false at the end.
  Result<bool> Step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(c_.Err());
  }
  std::string Bytes(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, i))) : std::string();
  }
  // Bytes into out, reusing its memory.
  void BytesInto(int i, std::string* out) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, i));
    if (p) {
      out->assign(p, static_cast<size_t>(sqlite3_column_bytes(s_, i)));
    } else {
      out->clear();
    }
  }
  int64_t Int(int i) const { return sqlite3_column_int64(s_, i); }

 private:
  Query(Conn& c, sqlite3_stmt* s) : c_(c), s_(s) {}
  Conn& c_;
  sqlite3_stmt* s_;
};

#define KV_TRY(expr)                                         \
  do {                                                       \
    if (auto _st = (expr); !_st) return std::unexpected(_st.error()); \
  } while (0)

std::string DataTable(int64_t id) { return fmt::format("b{}", id); }

// The id of the table's bucket, none when it has none.
Result<std::optional<int64_t>> LookupBucket(Conn& c, const std::string& table) {
  auto q = Query::Make(c, "SELECT id FROM kv_buckets WHERE name = ?1");
  if (!q) return std::unexpected(q.error());
  KV_TRY(q->Bind(1, table));
  auto row = q->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<int64_t>();
  return std::optional<int64_t>(q->Int(0));
}

Result<int64_t> RequireBucket(Conn& c, const std::string& table) {
  auto id = LookupBucket(c, table);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(BucketMissing(table));
  return **id;
}

// Runs use with the statement op on the table's bucket; sets *missing (and runs nothing) when the table
// has no bucket. The connection remembers bucket ids. Ids are never reused, so a remembered id is wrong
// only when its table is gone (the bucket removed, or removed and added again): the statement then fails
// with SQLITE_ERROR before changing anything, and the call runs once more with the id looked up anew.
Status WithBucket(Conn& c, const std::string& table, Op op, bool* missing, const std::function<Status(Query&)>& use) {
  *missing = false;
  if (auto known = c.KnownBucket(table)) {
    Status st = [&]() -> Status {
      auto q = Query::Make(c, *known, op);
      if (!q) return std::unexpected(q.error());
      return use(*q);
    }();
    if (st || SqlCode(st.error()) != SQLITE_ERROR) return st;
    c.ForgetBucket(table);
  }
  auto id = LookupBucket(c, table);
  if (!id) return std::unexpected(id.error());
  if (!*id) {
    *missing = true;
    return base::Ok();
  }
  c.RememberBucket(table, **id);
  auto q = Query::Make(c, **id, op);
  if (!q) return std::unexpected(q.error());
  return use(*q);
}

// WithBucket for a table that must have a bucket.
Status WithRequiredBucket(Conn& c, const std::string& table, Op op, const std::function<Status(Query&)>& use) {
  bool missing = false;
  KV_TRY(WithBucket(c, table, op, &missing, use));
  if (missing) return std::unexpected(BucketMissing(table));
  return base::Ok();
}

// The smallest byte string above every string that starts with prefix; empty when there is none.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last != 0xff) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return prefix;
}

// Calls row(key, value) for every key of the bucket that starts with prefix, in byte order.
Status ScanPrefix(Conn& c, int64_t id, const std::string& prefix, bool withValues,
                  const std::function<void(std::string, std::string)>& row) {
  const std::string end = PrefixEnd(prefix);
  const std::string cols = withValues ? "k, v" : "k";
  std::string sql = fmt::format("SELECT {} FROM {} WHERE k >= ?1", cols, DataTable(id));
  if (!end.empty()) sql += " AND k < ?2";
  sql += " ORDER BY k";
  auto q = Query::Make(c, sql);
  if (!q) return std::unexpected(q.error());
  KV_TRY(q->Bind(1, prefix));
  if (!end.empty()) KV_TRY(q->Bind(2, end));
  for (;;) {
    auto more = q->Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return base::Ok();
    row(q->Bytes(0), withValues ? q->Bytes(1) : std::string());
  }
}

Status RunInTx(Conn& c, Tx begin, const std::function<Status(Conn&)>& fn) {
  KV_TRY(c.Exec(begin));
  Status st = fn(c);
  if (!st) {
    c.Exec(Tx::Rollback);
    return st;
  }
  if (auto cm = c.Exec(Tx::Commit); !cm) {
    c.Exec(Tx::Rollback);
    return cm;
  }
  return base::Ok();
}

Status MkdirAll(const std::string& dir, mode_t mode) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      return base::Failf("mkdir {}: {}", cur, std::strerror(errno));
    }
  }
  return base::Ok();
}

// Removes the store file with its write-ahead log and shared-memory files.
Status RemoveStoreFiles(const std::string& path) {
  for (const std::string& p : {path, path + "-wal", path + "-shm"}) {
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return base::Failf("remove {}: {}", p, std::strerror(errno));
  }
  return base::Ok();
}

}  // namespace

// One open store file: the process lock, the writer, the readers and the write batches.
class Db {
 public:
  ~Db() { Close(); }

  static Result<std::shared_ptr<Db>> Open(const std::string& path, const Options& opts) {
    auto db = std::shared_ptr<Db>(new Db(opts));
    db->lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (db->lockFd_ < 0) return base::Failf("open {}: {}", path, std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + opts.lockTimeout;
    while (::flock(db->lockFd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return base::Failf("lock {}: {}", path, std::strerror(errno));
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(base::ErrTimeout);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto w = Conn::Open(path);
    if (!w) return std::unexpected(w.error());
    db->writer_ = std::move(*w);
    db->path_ = path;
    auto& c = *db->writer_;
    KV_TRY(c.Exec("PRAGMA busy_timeout=3000"));
    KV_TRY(c.Exec("PRAGMA synchronous=OFF"));
    KV_TRY(c.Exec("PRAGMA journal_mode=WAL"));
    KV_TRY(c.Exec("CREATE TABLE IF NOT EXISTS kv_buckets(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "name BLOB NOT NULL UNIQUE)"));
    // Reads the catalogue once, so that a damaged one shows here.
    KV_TRY(c.Exec("SELECT count(*) FROM kv_buckets"));
    return db;
  }

  // Held for the length of an operation; Close waits for every holder.
  std::optional<std::shared_lock<std::shared_mutex>> Use() {
    std::shared_lock l(useMu_);
    if (closed_) return std::nullopt;
    return l;
  }

  void Close() {
    std::unique_lock l(useMu_);
    if (closed_) return;
    closed_ = true;
    {
      std::lock_guard p(poolMu_);
      idle_.clear();
    }
    writer_.reset();
    // Last: closing any descriptor of the file drops SQLite's own locks on it.
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
  }

  Status Write(const std::function<Status(Conn&)>& fn) {
    std::lock_guard l(writeMu_);
    return RunInTx(*writer_, Tx::BeginImmediate, fn);
  }

  // Runs fn on a reader connection in a read transaction (or, for one statement, which reads one
  // snapshot by itself, without one).
  template <class F>
  Status Read(F&& fn, bool tx = true) {
    std::unique_ptr<Conn> c;
    {
      std::lock_guard l(poolMu_);
      if (!idle_.empty()) {
        c = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!c) {
      auto n = Conn::Open(path_);
      if (!n) return std::unexpected(n.error());
      c = std::move(*n);
      KV_TRY(c->Exec("PRAGMA busy_timeout=3000"));
      KV_TRY(c->Exec("PRAGMA query_only=1"));
    }
    Status st = tx ? RunInTx(*c, Tx::Begin, std::function<Status(Conn&)>(std::ref(fn))) : fn(*c);
    if (!st && IsCorrupt(st.error())) return st;  // this connection is not reused
    std::lock_guard l(poolMu_);
    if (idle_.size() < kMaxIdleReaders) idle_.push_back(std::move(c));
    return st;
  }

  // Runs fn in a write transaction shared with the calls that arrive within maxBatchDelay (at most
  // maxBatchSize of them). A failing call is rolled back alone; when the shared transaction cannot
  // commit, every call runs again in a transaction of its own.
  Status Batch(std::function<Status(Conn&)> fn) {
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    std::unique_lock l(batchMu_);
    bool leader = false;
    if (!open_) {
      open_ = std::make_shared<Group>();
      leader = true;
    }
    auto g = open_;
    g->calls.push_back(call);
    if (g->calls.size() >= opts_.maxBatchSize) {
      open_.reset();
      batchCv_.notify_all();
    }
    if (!leader) {
      batchCv_.wait(l, [&] { return g->done; });
      return call->result;
    }
    batchCv_.wait_for(l, opts_.maxBatchDelay, [&] { return open_ != g; });
    if (open_ == g) open_.reset();
    l.unlock();
    RunGroup(*g);
    l.lock();
    g->done = true;
    batchCv_.notify_all();
    return call->result;
  }

 private:
  struct Call {
    std::function<Status(Conn&)> fn;
    Status result;
  };
  struct Group {
    std::vector<std::shared_ptr<Call>> calls;
    bool done = false;
  };

  explicit Db(const Options& opts) : opts_(opts) {}

  void RunGroup(Group& g) {
    std::lock_guard l(writeMu_);
    Conn& c = *writer_;
    if (g.calls.size() == 1) {
      g.calls[0]->result = RunInTx(c, Tx::BeginImmediate, g.calls[0]->fn);
      return;
    }
    auto shared = [&]() -> Status {
      KV_TRY(c.Exec(Tx::BeginImmediate));
      for (auto& call : g.calls) {
        if (auto sp = c.Exec(Tx::Savepoint); !sp) {
          c.Exec(Tx::Rollback);
          return sp;
        }
        call->result = call->fn(c);
        Status end = call->result ? c.Exec(Tx::Release) : c.Exec(Tx::RollbackTo);
        if (end && !call->result) end = c.Exec(Tx::Release);
        if (!end) {
          c.Exec(Tx::Rollback);
          return end;
        }
      }
      if (auto cm = c.Exec(Tx::Commit); !cm) {
        c.Exec(Tx::Rollback);
        return cm;
      }
      return base::Ok();
    }();
    if (shared) return;
    for (auto& call : g.calls) call->result = RunInTx(c, Tx::BeginImmediate, call->fn);
  }

  Options opts_;
  std::string path_;
  int lockFd_ = -1;
  std::shared_mutex useMu_;
  bool closed_ = false;
  std::mutex writeMu_;
  std::unique_ptr<Conn> writer_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  std::mutex batchMu_;
  std::condition_variable batchCv_;
  std::shared_ptr<Group> open_;
};

namespace {

// Least-recently-used cache of decoded values. Every removal moves a sequence number on, so that a
// read that started before a write cannot put back the value the write replaced.
class Cache {
 public:
  explicit Cache(size_t capacity) : cap_(capacity) {}

  static std::string Key(const std::string& table, const std::string& key) {
    return fmt::format("{}:{}:{}", table.size(), table, key);
  }

  bool Get(const std::string& ck, json* out) {
    std::lock_guard l(mu_);
    auto it = index_.find(ck);
    if (it == index_.end()) return false;
    lru_.splice(lru_.begin(), lru_, it->second);
    *out = it->second->value;
    return true;
  }
  uint64_t Seq() {
    std::lock_guard l(mu_);
    return seq_;
  }
  bool Enabled() const { return cap_ > 0; }
  void AddIf(uint64_t seq, const std::string& ck, const std::string& table, const json& value) {
    std::lock_guard l(mu_);
    if (seq != seq_ || cap_ == 0) return;
    if (auto it = index_.find(ck); it != index_.end()) {
      it->second->value = value;
      lru_.splice(lru_.begin(), lru_, it->second);
      return;
    }
    lru_.push_front(Node{ck, table, value});
    index_[ck] = lru_.begin();
    if (lru_.size() > cap_) {
      index_.erase(lru_.back().ck);
      lru_.pop_back();
    }
  }
  void Remove(const std::string& ck) {
    std::lock_guard l(mu_);
    ++seq_;
    if (auto it = index_.find(ck); it != index_.end()) {
      lru_.erase(it->second);
      index_.erase(it);
    }
  }
  void RemoveTable(const std::string& table) {
    std::lock_guard l(mu_);
    ++seq_;
    for (auto it = lru_.begin(); it != lru_.end();) {
      if (it->table == table) {
        index_.erase(it->ck);
        it = lru_.erase(it);
      } else {
        ++it;
      }
    }
  }
  void Purge() {
    std::lock_guard l(mu_);
    ++seq_;
    lru_.clear();
    index_.clear();
  }

 private:
  struct Node {
    std::string ck;
    std::string table;
    json value;
  };
  std::mutex mu_;
  size_t cap_;
  uint64_t seq_ = 0;
  std::list<Node> lru_;
  std::unordered_map<std::string, std::list<Node>::iterator> index_;
};

}  // namespace

struct BboltStore::Impl {
  std::string databaseFilePath;
  Options opts;
  std::mutex handleMu;
  std::shared_ptr<Db> db;
  std::mutex dbBuildMutex;
  Cache l1Cache;

  Impl(std::string path, Options o, std::shared_ptr<Db> d)
      : databaseFilePath(std::move(path)), opts(std::move(o)), db(std::move(d)), l1Cache(opts.cacheEntries) {}

  std::shared_ptr<Db> Handle() {
    std::lock_guard l(handleMu);
    return db;
  }

  // Runs f on the open file. A missing file, an exception or proven damage is logged with the
  // operation's words; damage also rebuilds the file.
  // f is taken as it is, not as a std::function: the hot reads wrap nothing.
  template <class R, class F>
  Result<R> Run(const std::function<std::string()>& words, F&& f) {
    auto h = Handle();
    bool fault = false;
    Result<R> r = [&]() -> Result<R> {
      if (!h) {
        fault = true;
        return std::unexpected(ErrDbNil);
      }
      auto use = h->Use();
      if (!use) {
        fault = true;
        return std::unexpected(ErrDbNil);
      }
      try {
        return f(*h);
      } catch (const std::exception& e) {
        fault = true;
        return base::Fail(e.what());
      } catch (...) {
        fault = true;
        return base::Fail("unknown fault");
      }
    }();
    if (!r && (fault || IsCorrupt(r.error()))) {
      log::Errorf("{}{}", words(), r.error());
      if (IsCorrupt(r.error())) FixDbFile(h);
    }
    return r;
  }

  template <class F>
  Status RunStatus(const std::function<std::string()>& words, F&& f) {
    auto r = Run<bool>(words, [&](Db& d) -> Result<bool> {
      KV_TRY(f(d));
      return true;
    });
    if (!r) return std::unexpected(r.error());
    return base::Ok();
  }

  // Throws the damaged file away and opens a new, empty one in its place.
  void FixDbFile(const std::shared_ptr<Db>& damaged) {
    try {
      std::unique_lock build(dbBuildMutex, std::try_to_lock);
      if (!build) return;  // another repair or a close is at work
      {
        std::lock_guard l(handleMu);
        if (!damaged || db != damaged) return;
        db.reset();
      }
      log::Debugf("close current db, databaseFilePath: {}", databaseFilePath);
      damaged->Close();
      l1Cache.Purge();
      log::Debugf("try to fix db file, databaseFilePath: {}", databaseFilePath);
      if (::access(databaseFilePath.c_str(), F_OK) != 0) return;
      log::Warnf("index db file {} is broken, try to remove it", databaseFilePath);
      if (auto rm = RemoveStoreFiles(databaseFilePath); !rm) {
        log::Errorf("fail to remove index db file: {}, err: {}", databaseFilePath, rm.error());
        return;
      }
      log::Warnf("rebuild index db file: {}", databaseFilePath);
      auto fresh = Db::Open(databaseFilePath, opts);
      if (!fresh) {
        log::Errorf("fail to open index db file: {}, err: {}", databaseFilePath, fresh.error());
        return;
      }
      std::lock_guard l(handleMu);
      db = std::move(*fresh);
    } catch (const std::exception& e) {
      log::Errorf("fix db file error: {}", e.what());
    }
  }

  // The stored bytes of one key into out.
  Status ReadInto(const std::string& table, const std::string& key, std::string* out);

  Status Put(const std::string& table, const std::string& key, const std::string& bytes) {
    return RunStatus([&] { return "Error to set key:" + key + " table:" + table + " err:"; },
                     [&](Db& d) -> Status {
                       return d.Write([&](Conn& c) -> Status {
                         return WithRequiredBucket(c, table, Op::Put, [&](Query& q) -> Status {
                           if (key.empty()) return base::Fail("key required");
                           KV_TRY(q.Bind(1, key));
                           KV_TRY(q.Bind(2, bytes));
                           auto done = q.Step();
                           if (!done) return std::unexpected(done.error());
                           return base::Ok();
                         });
                       });
                     });
  }
};

BboltStore::BboltStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BboltStore::~BboltStore() { Close(); }

const std::string& BboltStore::databaseFilePath() const { return impl_->databaseFilePath; }

Error BboltStore::EncodeFailed(const Error& cause) {
  log::Errorf("Cannot convert object to []byte: {}", cause);
  return cause;
}

void BboltStore::LogDecodeFailed(const std::string& cause) {
  log::Errorf("Cannot convert object to []byte: {}", cause);
}

base::Status BboltStore::AddTable(const std::string& table) {
  return impl_->RunStatus([&] { return "Error to add table:" + table + " err:"; },
                          [&](Db& d) -> Status {
                            if (table.empty()) return base::Fail("bucket name required");
                            return d.Write([&](Conn& c) -> Status {
                              auto id = LookupBucket(c, table);
                              if (!id) return std::unexpected(id.error());
                              if (*id) return base::Ok();
                              auto q = Query::Make(c, "INSERT INTO kv_buckets(name) VALUES(?1)");
                              if (!q) return std::unexpected(q.error());
                              KV_TRY(q->Bind(1, table));
                              auto done = q->Step();
                              if (!done) return std::unexpected(done.error());
                              const int64_t nid = sqlite3_last_insert_rowid(c.raw());
                              const std::string sql = fmt::format(
                                  "CREATE TABLE {}(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID", DataTable(nid));
                              return c.Exec(sql.c_str());
                            });
                          });
}

base::Result<bool> BboltStore::CheckTable(const std::string& table) {
  return impl_->Run<bool>([&] { return "Error to check table:" + table + " err:"; },
                          [&](Db& d) -> Result<bool> {
                            bool found = false;
                            KV_TRY(d.Read([&](Conn& c) -> Status {
                              auto id = LookupBucket(c, table);
                              if (!id) return std::unexpected(id.error());
                              found = id->has_value();
                              return base::Ok();
                            }));
                            return found;
                          });
}

base::Status BboltStore::SetValue(const std::string& table, const std::string& key, const json& value,
                                  std::chrono::seconds /*ttl: accepted, not applied*/) {
  const std::string ck = Cache::Key(table, key);
  impl_->l1Cache.Remove(ck);
  auto bytes = storage::EncodeJson(value, true);
  if (!bytes) return std::unexpected(EncodeFailed(bytes.error()));
  Status st = impl_->Put(table, key, *bytes);
  impl_->l1Cache.Remove(ck);
  return st;
}

base::Status BboltStore::Set(const std::string& table, const std::string& key, const std::string& value) {
  return SetValue(table, key, json(value));
}

base::Status BboltStore::SetTTL(const std::string& table, const std::string& key, const std::string& value,
                                std::chrono::seconds ttl) {
  return SetValue(table, key, json(value), ttl);
}

base::Status BboltStore::BatchSetValues(const std::string& table, std::vector<Entry> entries,
                                        std::chrono::seconds /*ttl: accepted, not applied*/) {
  const size_t total = entries.size();
  size_t encodeFailed = 0;
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(total);
  for (auto& e : entries) {
    impl_->l1Cache.Remove(Cache::Key(table, e.key));
    if (!e.value) {
      EncodeFailed(e.value.error());
      ++encodeFailed;
      continue;
    }
    auto bytes = storage::EncodeJson(*e.value, true);
    if (!bytes) {
      EncodeFailed(bytes.error());
      ++encodeFailed;
      continue;
    }
    encoded.emplace_back(std::move(e.key), std::move(*bytes));
  }
  size_t putFailed = 0;
  Status st = impl_->RunStatus(
      [&] { return "Error to batch set table:" + table + " err:"; },
      [&](Db& d) -> Status {
        return d.Batch([&](Conn& c) -> Status {
          putFailed = 0;  // the function may run twice
          auto id = RequireBucket(c, table);
          if (!id) return std::unexpected(id.error());
          for (const auto& [k, v] : encoded) {
            Status put = [&]() -> Status {
              if (k.empty()) return base::Fail("key required");
              auto q = Query::Make(c, *id, Op::Put);
              if (!q) return std::unexpected(q.error());
              KV_TRY(q->Bind(1, k));
              KV_TRY(q->Bind(2, v));
              auto done = q->Step();
              if (!done) return std::unexpected(done.error());
              return base::Ok();
            }();
            if (put) continue;
            if (IsCorrupt(put.error())) return put;
            log::Debugf("Cannot put key {}: {}", k, put.error());
            ++putFailed;
          }
          return base::Ok();
        });
      });
  for (const auto& [k, _] : encoded) impl_->l1Cache.Remove(Cache::Key(table, k));
  if (!st) return st;
  const size_t failed = encodeFailed + putFailed;
  if (failed > 0) {
    return std::unexpected(Error::WithPayload(BatchFailure{failed, total},
                                              fmt::format("batch set table {}: {} of {} entries failed", table,
                                                          failed, total)));
  }
  return base::Ok();
}

base::Status BboltStore::BatchSet(const std::string& table, const std::map<std::string, std::string>& kv) {
  return BatchSetTTL(table, kv, {});
}

base::Status BboltStore::BatchSetTTL(const std::string& table, const std::map<std::string, std::string>& kv,
                                     std::chrono::seconds ttl) {
  std::vector<Entry> entries;
  entries.reserve(kv.size());
  for (const auto& [k, v] : kv) entries.push_back(Entry{k, json(v)});
  return BatchSetValues(table, std::move(entries), ttl);
}

namespace {

// The stored bytes of one key. A bucket the connection knows is read by its one statement, outside a
// transaction; else the bucket is looked up and read within one.
Status ReadValueBytes(Db& d, const std::string& table, const std::string& key, std::string* out) {
  auto get = [&](Query& q) -> Status {
    KV_TRY(q.Bind(1, key));
    auto row = q.Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(storage::KeyNotFound);
    q.BytesInto(0, out);
    return base::Ok();
  };
  return d.Read(
      [&](Conn& c) -> Status {
        if (auto known = c.KnownBucket(table)) {
          Status st = [&]() -> Status {
            auto q = Query::Make(c, *known, Op::Get);
            if (!q) return std::unexpected(q.error());
            return get(*q);
          }();
          if (st || SqlCode(st.error()) != SQLITE_ERROR) return st;
        }
        return RunInTx(c, Tx::Begin, [&](Conn& tc) { return WithRequiredBucket(tc, table, Op::Get, get); });
      },
      false);
}

}  // namespace

Status BboltStore::Impl::ReadInto(const std::string& table, const std::string& key, std::string* out) {
  // one reference in the read's closure keeps it within std::function's own storage: no allocation
  struct Args {
    const std::string& table;
    const std::string& key;
    std::string* out;
  } a{table, key, out};
  return RunStatus([&a] { return "Error to get key:" + a.key + " table:" + a.table + " err:"; },
                   [&a](Db& d) { return ReadValueBytes(d, a.table, a.key, a.out); });
}

base::Result<std::string> BboltStore::ReadBytes(const std::string& table, const std::string& key) {
  std::string out;
  KV_TRY(impl_->ReadInto(table, key, &out));
  return out;
}

base::Result<json> BboltStore::GetValue(const std::string& table, const std::string& key) {
  const std::string ck = Cache::Key(table, key);
  json cached;
  if (impl_->l1Cache.Get(ck, &cached)) return cached;
  const uint64_t seq = impl_->l1Cache.Seq();
  auto bytes = ReadBytes(table, key);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = storage::DecodeJson(*bytes, true);
  if (!value) return std::unexpected(value.error());
  if (impl_->opts.afterReadHook) impl_->opts.afterReadHook();
  impl_->l1Cache.AddIf(seq, ck, table, *value);
  return value;
}

base::Result<std::string> BboltStore::Get(const std::string& table, const std::string& key) {
  auto& cache = impl_->l1Cache;
  const bool cached = cache.Enabled();
  std::string ck;
  uint64_t seq = 0;
  if (cached) {
    ck = Cache::Key(table, key);
    json value;
    if (cache.Get(ck, &value)) {
      if (!value.is_string()) return base::Failf("value of key {} is not a string", key);
      return value.get<std::string>();
    }
    seq = cache.Seq();
  }
  // The stored bytes land in a buffer of the thread's, kept for its next read.
  thread_local std::string stored;
  struct Bounded {
    ~Bounded() {
      if (stored.capacity() > (1u << 20)) std::string().swap(stored);
    }
  } bounded;
  KV_TRY(impl_->ReadInto(table, key, &stored));
  // a string is decoded straight from its bytes; anything else as a JSON value
  auto text = storage::DecodeJsonString(stored, true);
  if (!text) return std::unexpected(text.error());
  if (!*text) {
    auto value = storage::DecodeJson(stored, true);
    if (!value) return std::unexpected(value.error());
    if (impl_->opts.afterReadHook) impl_->opts.afterReadHook();
    if (cached) cache.AddIf(seq, ck, table, *value);
    if (!value->is_string()) return base::Failf("value of key {} is not a string", key);
    return value->get<std::string>();
  }
  if (impl_->opts.afterReadHook) impl_->opts.afterReadHook();
  if (cached) cache.AddIf(seq, ck, table, json(**text));
  return std::move(**text);
}

bool BboltStore::HasKey(const std::string& table, const std::string& key) {
  auto r = impl_->Run<bool>([&] { return "Error to has key:" + key + " table:" + table + " err:"; },
                            [&](Db& d) -> Result<bool> {
                              bool found = false;
                              KV_TRY(d.Read([&](Conn& c) -> Status {
                                bool missing = false;
                                return WithBucket(c, table, Op::Has, &missing, [&](Query& q) -> Status {
                                  KV_TRY(q.Bind(1, key));
                                  auto row = q.Step();
                                  if (!row) return std::unexpected(row.error());
                                  found = *row;
                                  return base::Ok();
                                });
                              }));
                              return found;
                            });
  return r && *r;
}

base::Status BboltStore::Delete(const std::string& table, const std::string& key) {
  const std::string ck = Cache::Key(table, key);
  impl_->l1Cache.Remove(ck);
  Status st = impl_->RunStatus([&] { return "Error to delete key:" + key + " table:" + table + " err:"; },
                               [&](Db& d) -> Status {
                                 return d.Write([&](Conn& c) -> Status {
                                   return WithRequiredBucket(c, table, Op::Del, [&](Query& q) -> Status {
                                     KV_TRY(q.Bind(1, key));
                                     auto done = q.Step();
                                     if (!done) return std::unexpected(done.error());
                                     return base::Ok();
                                   });
                                 });
                               });
  impl_->l1Cache.Remove(ck);
  return st;
}

base::Result<std::vector<std::string>> BboltStore::PrefixSearch(const std::string& table, const std::string& prefix) {
  using Keys = std::vector<std::string>;
  return impl_->Run<Keys>([&] { return "Error to prefix search:" + prefix + " table:" + table + " err:"; },
                          [&](Db& d) -> Result<Keys> {
                            Keys keys;
                            KV_TRY(d.Read([&](Conn& c) -> Status {
                              keys.clear();
                              auto id = RequireBucket(c, table);
                              if (!id) return std::unexpected(id.error());
                              return ScanPrefix(c, *id, prefix, false,
                                                [&](std::string k, std::string) { keys.push_back(std::move(k)); });
                            }));
                            return keys;
                          });
}

base::Result<std::map<std::string, json>> BboltStore::PrefixSearchValues(const std::string& table,
                                                                        const std::string& prefix) {
  using Raw = std::vector<std::pair<std::string, std::string>>;
  auto raw = impl_->Run<Raw>([&] { return "Error to prefix search:" + prefix + " table:" + table + " err:"; },
                             [&](Db& d) -> Result<Raw> {
                               Raw rows;
                               KV_TRY(d.Read([&](Conn& c) -> Status {
                                 rows.clear();
                                 auto id = RequireBucket(c, table);
                                 if (!id) return std::unexpected(id.error());
                                 return ScanPrefix(c, *id, prefix, true, [&](std::string k, std::string v) {
                                   rows.emplace_back(std::move(k), std::move(v));
                                 });
                               }));
                               return rows;
                             });
  if (!raw) return std::unexpected(raw.error());
  std::map<std::string, json> out;
  for (auto& [k, bytes] : *raw) {
    auto v = storage::DecodeJson(bytes, true);
    if (!v) {
      LogDecodeFailed(v.error().String());
      continue;
    }
    out.emplace(std::move(k), std::move(*v));
  }
  return out;
}

base::Result<std::map<std::string, std::string>> BboltStore::PrefixSearchWithValue(const std::string& table,
                                                                                   const std::string& prefix) {
  return PrefixSearchAs<std::string>(table, prefix);
}

base::Status BboltStore::Clear() {
  impl_->l1Cache.Purge();
  Status st = impl_->RunStatus([] { return std::string("Error to clear err:"); },
                               [&](Db& d) -> Status {
                                 return d.Write([&](Conn& c) -> Status {
                                   std::vector<int64_t> ids;
                                   {
                                     auto q = Query::Make(c, "SELECT id FROM kv_buckets");
                                     if (!q) return std::unexpected(q.error());
                                     for (;;) {
                                       auto row = q->Step();
                                       if (!row) return std::unexpected(row.error());
                                       if (!*row) break;
                                       ids.push_back(q->Int(0));
                                     }
                                   }
                                   for (int64_t id : ids) {
                                     const std::string sql = fmt::format("DELETE FROM {}", DataTable(id));
                                     KV_TRY(c.Exec(sql.c_str()));
                                   }
                                   return base::Ok();
                                 });
                               });
  impl_->l1Cache.Purge();
  return st;
}

base::Status BboltStore::RemoveTable(const std::string& table) {
  Status st = impl_->RunStatus([&] { return "Error to remove table:" + table + " err:"; },
                               [&](Db& d) -> Status {
                                 return d.Write([&](Conn& c) -> Status {
                                   auto id = LookupBucket(c, table);
                                   if (!id) return std::unexpected(id.error());
                                   if (!*id) return base::Fail("bucket not found");
                                   c.ForgetBucket(table);
                                   const std::string drop = "DROP TABLE " + DataTable(**id);
                                   KV_TRY(c.Exec(drop.c_str()));
                                   auto q = Query::Make(c, "DELETE FROM kv_buckets WHERE id = ?1");
                                   if (!q) return std::unexpected(q.error());
                                   KV_TRY(q->Bind(1, **id));
                                   auto done = q->Step();
                                   if (!done) return std::unexpected(done.error());
                                   return base::Ok();
                                 });
                               });
  impl_->l1Cache.RemoveTable(table);
  return st;
}

int64_t BboltStore::Count() {
  auto h = impl_->Handle();
  if (!h) return 0;
  auto use = h->Use();
  if (!use) return 0;
  int64_t size = 0;
  auto st = h->Read([&](Conn& c) -> Status {
    int64_t pages = 0, pageSize = 0;
    auto q1 = Query::Make(c, "PRAGMA page_count");
    if (!q1) return std::unexpected(q1.error());
    auto r1 = q1->Step();
    if (!r1) return std::unexpected(r1.error());
    pages = q1->Int(0);
    auto q2 = Query::Make(c, "PRAGMA page_size");
    if (!q2) return std::unexpected(q2.error());
    auto r2 = q2->Step();
    if (!r2) return std::unexpected(r2.error());
    pageSize = q2->Int(0);
    size = pages * pageSize;
    return base::Ok();
  });
  return st ? size : 0;
}

void BboltStore::Close() {
  try {
    std::lock_guard build(impl_->dbBuildMutex);
    std::shared_ptr<Db> h;
    {
      std::lock_guard l(impl_->handleMu);
      h = std::move(impl_->db);
      impl_->db.reset();
    }
    if (h) h->Close();
  } catch (const std::exception& e) {
    log::Errorf("close db error: {}", e.what());
  }
}

namespace {

// One opening attempt. Only a file that SQLite proved damaged is removed.
Result<std::shared_ptr<Db>> OpenAttempt(const std::string& folder, const std::string& file, const Options& opts) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    Status made = errno == ENOENT ? MkdirAll(folder, 0700) : base::Failf("stat {}: {}", folder, std::strerror(errno));
    if (!made) {
      log::Errorf("bbolt other error, fail to open KV db file: {}, err: {}", file, made.error());
      return std::unexpected(made.error());
    }
  }
  try {
    auto db = Db::Open(file, opts);
    if (db) return db;
    log::Errorf("bbolt open failed. err: {}", db.error());
    if (IsCorrupt(db.error())) {
      if (auto rm = RemoveStoreFiles(file); !rm) {
        log::Errorf("bbolt open failed, fail to remove KV db file: {}, err: {}", file, rm.error());
        return std::unexpected(rm.error());
      }
    }
    return std::unexpected(db.error());
  } catch (const std::exception& e) {
    log::Errorf("recover KV db crash. err: {}, stack: {}", e.what(), "");
    return base::Fail(e.what());
  }
}

}  // namespace

base::Result<std::shared_ptr<BboltStore>> NewBboltStoreWithRetry(const std::string& folder, bool retry, Options opts) {
  const std::string file = folder + "/index.db";
  for (;;) {
    auto db = OpenAttempt(folder, file, opts);
    if (db) {
      auto impl = std::make_unique<BboltStore::Impl>(file, std::move(opts), std::move(*db));
      return std::shared_ptr<BboltStore>(new BboltStore(std::move(impl)));
    }
    if (!retry) return std::unexpected(db.error());
    log::Error("retry to create KV db");
    retry = false;
  }
}

}  // namespace kemor::storage::bblotdb
