#pragma once
// A small RAII layer over the SQLite C API: connections, prepared statements, transactions and a
// bounded connection pool. Errors carry SQLite's result code and its own text.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/errors/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kemor::storage::sqlite {

using base::Result;
using base::Status;

// Errors of this package carry core::errors::SqliteError (the extended result code) as payload.
// The primary SQLite result code carried by err (or its causes), 0 when there is none.
int ErrorCode(const base::Error& err);

// Returned by single-row reads that find nothing.
extern const base::Error ErrNoRows;  // "sql: no rows in result set"

struct Blob {
  std::string bytes;
};
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;
using Args = std::vector<Value>;

class Stmt {
 public:
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  ~Stmt();

  Status Bind(const Args& args);
  // True when a row is ready, false at the end.
  Result<bool> Step();
  void Reset();

  int ColumnCount() const;
  std::string_view ColumnName(int i) const;
  // Index of the column of that name, -1 when the query does not select it.
  int ColumnIndex(std::string_view name) const;
  bool IsNull(int i) const;
  int64_t Int(int i) const;
  double Double(int i) const;
  std::string Text(int i) const;

 private:
  friend class Conn;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

using RowFn = std::function<Status(const Stmt&)>;

class Conn {
 public:
  // Opens (creating when missing) the file at `path`, a plain path, made private first.
  static Result<std::unique_ptr<Conn>> Open(const std::string& path);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Runs a script of several statements; stops at the first failing one.
  Status ExecScript(std::string_view sql);
  Result<Stmt> Prepare(std::string_view sql);
  // Runs one statement; returns the number of rows it changed.
  Result<int64_t> Exec(std::string_view sql, const Args& args = {});
  // Calls `row` for every result row; the first error ends the walk.
  Status Query(std::string_view sql, const Args& args, const RowFn& row);
  // First column of the first row; ErrNoRows when there is none.
  Result<int64_t> QueryInt(std::string_view sql, const Args& args = {});
  // BEGIN IMMEDIATE, fn, COMMIT; ROLLBACK when fn fails.
  Status Transaction(const std::function<Status(Conn&)>& fn);

  sqlite3* raw() const { return db_; }
  base::TimePoint opened_at() const { return opened_at_; }

 private:
  explicit Conn(sqlite3* db);
  base::Error LastError(std::string_view what) const;
  sqlite3* db_;
  base::TimePoint opened_at_;
};

struct PoolOptions {
  int max_open = 5;
  int max_idle = 2;
  std::chrono::seconds max_lifetime{3600};
  // Run on every new connection before it is used (pragmas, ...).
  std::function<Status(Conn&)> on_connect;
};

// A bounded pool of connections to one file. Thread-safe.
class Pool {
 public:
  class Lease {
   public:
    Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), conn_(std::move(o.conn_)) {}
    Lease(const Lease&) = delete;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }

   private:
    friend class Pool;
    Lease(Pool* p, std::unique_ptr<Conn> c) : pool_(p), conn_(std::move(c)) {}
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
  };

  // Opens the first connection at once, so that an unusable file fails here.
  static Result<std::shared_ptr<Pool>> Open(const std::string& path, PoolOptions opts);
  ~Pool();

  // Waits while max_open connections are in use.
  Result<Lease> Acquire();
  Result<int64_t> Exec(std::string_view sql, const Args& args = {});
  Status Query(std::string_view sql, const Args& args, const RowFn& row);
  Result<int64_t> QueryInt(std::string_view sql, const Args& args = {});
  Status ExecScript(std::string_view sql);
  Status Transaction(const std::function<Status(Conn&)>& fn);

  void SetLimits(int max_open, int max_idle, std::chrono::seconds max_lifetime);
  // Closes idle connections; connections in use close when returned.
  void Close();
  const std::string& path() const { return path_; }
  int open_count() const;

 private:
  Pool(std::string path, PoolOptions opts) : path_(std::move(path)), opts_(std::move(opts)) {}
  Result<std::unique_ptr<Conn>> Connect();
  void Return(std::unique_ptr<Conn> c);
  std::string path_;
  PoolOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  bool closed_ = false;
};

// Makes the database file at `path` readable by its owner only, creating it empty when missing, together
// with its journal files when present (SQLite gives the journal files it creates the database file's
// mode). Paths that are not plain files (":memory:", "", URIs) are left alone.
void MakeDatabaseFilePrivate(const std::string& path);

// Copies the database at `src` into `dst` with SQLite's online backup.
Status BackupFile(const std::string& src, const std::string& dst);

// Registers sqlite-vec as an automatic extension of every connection opened afterwards. The
// library is `vec0.so` in $KEMOR_RES_DIR, else in `res` beside the executable. Loaded once.
Status EnableVecExtension();

}  // namespace kemor::storage::sqlite
