#include "storage/sqlite/sqlite.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace kemor::storage::sqlite {

const base::Error ErrNoRows = base::Error::Sentinel("sql: no rows in result set");

namespace {

base::Error MakeError(int extended, std::string message) {
  return base::Error::WithPayload(core::errors::SqliteError{extended}, std::move(message));
}

}  // namespace

int ErrorCode(const base::Error& err) {
  const auto* e = err.As<core::errors::SqliteError>();
  return e ? (e->code & 0xff) : 0;
}

// ---- Stmt ----

Stmt::Stmt(Stmt&& o) noexcept : db_(std::exchange(o.db_, nullptr)), s_(std::exchange(o.s_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (s_) sqlite3_finalize(s_);
    db_ = std::exchange(o.db_, nullptr);
    s_ = std::exchange(o.s_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Status Stmt::Bind(const Args& args) {
  const int want = sqlite3_bind_parameter_count(s_);
  if (static_cast<int>(args.size()) != want) {
    return base::Failf("sql: expected {} arguments, got {}", want, args.size());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = args[i];
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(s_, idx);
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(s_, idx, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(s_, idx, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(s_, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&v)) {
      rc = sqlite3_bind_blob64(s_, idx, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return std::unexpected(MakeError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
  }
  return base::Ok();
}

Result<bool> Stmt::Step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(MakeError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

void Stmt::Reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

int Stmt::ColumnCount() const { return sqlite3_column_count(s_); }

std::string_view Stmt::ColumnName(int i) const {
  const char* n = sqlite3_column_name(s_, i);
  return n ? std::string_view(n) : std::string_view();
}

int Stmt::ColumnIndex(std::string_view name) const {
  for (int i = 0, n = ColumnCount(); i < n; ++i) {
    if (ColumnName(i) == name) return i;
  }
  return -1;
}

bool Stmt::IsNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
int64_t Stmt::Int(int i) const { return sqlite3_column_int64(s_, i); }
double Stmt::Double(int i) const { return sqlite3_column_double(s_, i); }

std::string Stmt::Text(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, i)));
}

// ---- Conn ----

Conn::Conn(sqlite3* db) : db_(db), opened_at_(base::Now()) {}

Conn::~Conn() {
  if (db_) sqlite3_close_v2(db_);
}

void MakeDatabaseFilePrivate(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  // An existing file is never opened here: closing a descriptor of it would drop every POSIX lock
  // this process holds on it, the locks of SQLite's open connections included.
  struct stat main {};
  if (::stat(path.c_str(), &main) == 0) {
    if (S_ISREG(main.st_mode) && (main.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
  } else if (errno == ENOENT) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::string side = path + suffix;
    struct stat st {};
    if (::stat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(side.c_str(), 0600);
  }
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) {
  MakeDatabaseFilePrivate(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = MakeError(db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db) sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Conn>(new Conn(db));
}

base::Error Conn::LastError(std::string_view /*what*/) const {
  return MakeError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Status Conn::ExecScript(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return std::unexpected(MakeError(sqlite3_extended_errcode(db_), std::move(m)));
  }
  return base::Ok();
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(LastError("prepare"));
  if (!s) return base::Fail("sql: empty statement");
  return Stmt(db_, s);
}

Result<int64_t> Conn::Exec(std::string_view sql, const Args& args) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  KEMOR_TRY(st->Bind(args));
  for (;;) {
    auto r = st->Step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
  }
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Status Conn::Query(std::string_view sql, const Args& args, const RowFn& row) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  KEMOR_TRY(st->Bind(args));
  for (;;) {
    auto r = st->Step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return base::Ok();
    KEMOR_TRY(row(*st));
  }
}

Result<int64_t> Conn::QueryInt(std::string_view sql, const Args& args) {
  std::optional<int64_t> v;
  KEMOR_TRY(Query(sql, args, [&](const Stmt& s) -> Status {
    if (!v) v = s.Int(0);
    return base::Ok();
  }));
  if (!v) return std::unexpected(ErrNoRows);
  return *v;
}

Status Conn::Transaction(const std::function<Status(Conn&)>& fn) {
  KEMOR_TRY(ExecScript("BEGIN IMMEDIATE"));
  Status s;
  try {
    s = fn(*this);
  } catch (...) {
    (void)ExecScript("ROLLBACK");
    throw;
  }
  if (!s) {
    (void)ExecScript("ROLLBACK");
    return s;
  }
  auto c = ExecScript("COMMIT");
  if (!c) {
    (void)ExecScript("ROLLBACK");
    return c;
  }
  return base::Ok();
}

// ---- Pool ----

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->Return(std::move(conn_));
}

Pool::~Pool() { Close(); }

Result<std::unique_ptr<Conn>> Pool::Connect() {
  auto c = Conn::Open(path_);
  if (!c) return c;
  if (opts_.on_connect) {
    auto s = opts_.on_connect(**c);
    if (!s) return std::unexpected(s.error());
  }
  return c;
}

Result<std::shared_ptr<Pool>> Pool::Open(const std::string& path, PoolOptions opts) {
  std::shared_ptr<Pool> p(new Pool(path, std::move(opts)));
  auto c = p->Connect();
  if (!c) return std::unexpected(c.error());
  p->open_ = 1;
  p->idle_.push_back(std::move(*c));
  return p;
}

Result<Pool::Lease> Pool::Acquire() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return base::Fail("sql: database is closed");
    while (!idle_.empty()) {
      auto c = std::move(idle_.front());
      idle_.pop_front();
      if (base::Now() - c->opened_at() >= opts_.max_lifetime) {
        --open_;
        continue;  // expired: closed by the unique_ptr
      }
      return Lease(this, std::move(c));
    }
    if (open_ < opts_.max_open) {
      ++open_;
      lk.unlock();
      auto c = Connect();
      lk.lock();
      if (!c) {
        --open_;
        cv_.notify_one();
        return std::unexpected(c.error());
      }
      return Lease(this, std::move(*c));
    }
    cv_.wait(lk);
  }
}

void Pool::Return(std::unique_ptr<Conn> c) {
  std::unique_ptr<Conn> drop;
  {
    std::lock_guard lk(mu_);
    if (closed_ || static_cast<int>(idle_.size()) >= opts_.max_idle ||
        base::Now() - c->opened_at() >= opts_.max_lifetime || open_ > opts_.max_open) {
      --open_;
      drop = std::move(c);
    } else {
      idle_.push_back(std::move(c));
    }
  }
  cv_.notify_one();
}

Result<int64_t> Pool::Exec(std::string_view sql, const Args& args) {
  auto l = Acquire();
  if (!l) return std::unexpected(l.error());
  return (*l)->Exec(sql, args);
}

Status Pool::Query(std::string_view sql, const Args& args, const RowFn& row) {
  auto l = Acquire();
  if (!l) return std::unexpected(l.error());
  return (*l)->Query(sql, args, row);
}

Result<int64_t> Pool::QueryInt(std::string_view sql, const Args& args) {
  auto l = Acquire();
  if (!l) return std::unexpected(l.error());
  return (*l)->QueryInt(sql, args);
}

Status Pool::ExecScript(std::string_view sql) {
  auto l = Acquire();
  if (!l) return std::unexpected(l.error());
  return (*l)->ExecScript(sql);
}

Status Pool::Transaction(const std::function<Status(Conn&)>& fn) {
  auto l = Acquire();
  if (!l) return std::unexpected(l.error());
  return (*l)->Transaction(fn);
}

void Pool::SetLimits(int max_open, int max_idle, std::chrono::seconds max_lifetime) {
  std::deque<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    opts_.max_open = max_open;
    opts_.max_idle = max_idle;
    opts_.max_lifetime = max_lifetime;
    while (static_cast<int>(idle_.size()) > max_idle) {
      drop.push_back(std::move(idle_.back()));
      idle_.pop_back();
      --open_;
    }
  }
  cv_.notify_all();
}

void Pool::Close() {
  std::deque<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    drop.swap(idle_);
  }
  cv_.notify_all();
}

int Pool::open_count() const {
  std::lock_guard lk(mu_);
  return open_;
}

// ---- backup and extension ----

Status BackupFile(const std::string& src, const std::string& dst) {
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  auto close = [&] {
    if (from) sqlite3_close_v2(from);
    if (to) sqlite3_close_v2(to);
  };
  int rc = sqlite3_open_v2(src.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    base::Error e = MakeError(rc, from ? sqlite3_errmsg(from) : sqlite3_errstr(rc));
    close();
    return std::unexpected(e);
  }
  MakeDatabaseFilePrivate(dst);
  rc = sqlite3_open_v2(dst.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    base::Error e = MakeError(rc, to ? sqlite3_errmsg(to) : sqlite3_errstr(rc));
    close();
    return std::unexpected(e);
  }
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) {
    base::Error e = MakeError(sqlite3_extended_errcode(to), sqlite3_errmsg(to));
    close();
    return std::unexpected(e);
  }
  rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    base::Error e = MakeError(rc, sqlite3_errstr(rc));
    close();
    return std::unexpected(e);
  }
  rc = sqlite3_errcode(to);
  base::Status out = base::Ok();
  if (rc != SQLITE_OK) out = std::unexpected(MakeError(rc, sqlite3_errmsg(to)));
  close();
  return out;
}

namespace {

std::string ResDir() {
  if (const char* d = std::getenv("KEMOR_RES_DIR"); d && *d) return d;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "res";
  return (exe.parent_path() / "res").string();
}

}  // namespace

Status EnableVecExtension() {
  static std::once_flag once;
  static Status result = base::Ok();
  std::call_once(once, [] {
    const std::string lib = (std::filesystem::path(ResDir()) / "vec0.so").string();
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      result = base::Failf("failed to load sqlite-vec from {}: {}", lib, e ? e : "unknown error");
      return;
    }
    void* init = dlsym(h, "sqlite3_vec_init");
    if (!init) {
      result = base::Failf("failed to load sqlite-vec from {}: no sqlite3_vec_init", lib);
      return;
    }
    const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
    if (rc != SQLITE_OK) result = base::Failf("failed to register sqlite-vec: {}", sqlite3_errstr(rc));
  });
  return result;
}

}  // namespace kemor::storage::sqlite
