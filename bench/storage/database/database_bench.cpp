// Opening the chat database at engine start, on a fresh folder and on an up-to-date file, each beside its
// floor: raw SQLite on the same kind of file (the same journal settings; on a fresh file the same tables
// and indexes created in one transaction, on an existing one a plain open that reads the schema).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/database/database.h"
#include "storage/sqlite/sqlite.h"
#include "support/test_util.h"

namespace kemor::storage::database {
namespace {

namespace fs = std::filesystem;

// sqlite-vec is loaded from build/bin/res.
[[maybe_unused]] const bool kDbBenchResFound = (kemor::testing::UseBuildResDir("vec0.so"), true);

bool RawExec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : "");
  sqlite3_free(err);
  return rc == SQLITE_OK;
}

// The statements that make the engine's schema, read back from a file the engine made (the vector
// table's own shadow tables come with its CREATE VIRTUAL TABLE).
const std::vector<std::string>& SchemaStatements() {
  static const std::vector<std::string> stmts = [] {
    kemor::testing::TempDir dir{"kdbs"};
    const std::string path = (dir.Path() / "local.db").string();
    std::vector<std::string> out;
    if (!InitDatabaseWithPath(path)) return out;
    Close();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                       "'memory_common_embedding_%' AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }();
  return stmts;
}

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32000;";

void BM_OpenChatDatabaseFresh(benchmark::State& state) {
  kemor::testing::TempDir dir{"kdbf"};
  int n = 0;
  for (auto _ : state) {
    const std::string path = (dir.Path() / std::to_string(n++) / "local.db").string();
    auto st = InitDatabaseWithPath(path);
    if (!st) return state.SkipWithError(st.error().String().c_str());
    state.PauseTiming();
    Close();
    fs::remove_all(fs::path(path).parent_path());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenChatDatabaseFresh)->Unit(benchmark::kMillisecond);

// The floor of a fresh file: open, the same pragmas, every statement of the schema in one transaction.
void BM_RawCreateSchemaFloor(benchmark::State& state) {
  const auto& schema = SchemaStatements();
  if (schema.empty()) return state.SkipWithError("no schema");
  kemor::testing::TempDir dir{"kdbr"};
  int n = 0;
  for (auto _ : state) {
    const std::string path = (dir.Path() / (std::to_string(n++) + ".db")).string();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    bool ok = RawExec(db, kPragmas) && RawExec(db, "BEGIN IMMEDIATE");
    for (const auto& s : schema) ok = ok && RawExec(db, s);
    ok = ok && RawExec(db, "COMMIT");
    sqlite3_close(db);
    if (!ok) return state.SkipWithError("schema");
    state.PauseTiming();
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(path + s);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RawCreateSchemaFloor)->Unit(benchmark::kMillisecond);

void BM_OpenChatDatabaseExisting(benchmark::State& state) {
  kemor::testing::TempDir dir{"kdbe"};
  const std::string path = (dir.Path() / "local.db").string();
  if (!InitDatabaseWithPath(path)) return state.SkipWithError("first open");
  Close();
  for (auto _ : state) {
    auto st = InitDatabaseWithPath(path);
    if (!st) return state.SkipWithError(st.error().String().c_str());
    state.PauseTiming();
    Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenChatDatabaseExisting)->Unit(benchmark::kMillisecond);

// The floor of an existing file: open with the same pragmas and read the schema once.
void BM_RawOpenExistingFloor(benchmark::State& state) {
  kemor::testing::TempDir dir{"kdbo"};
  const std::string path = (dir.Path() / "local.db").string();
  if (!InitDatabaseWithPath(path)) return state.SkipWithError("first open");
  Close();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    bool ok = RawExec(db, kPragmas) && RawExec(db, "SELECT count(*) FROM sqlite_master");
    sqlite3_close(db);
    if (!ok) return state.SkipWithError("open");
  }
}
BENCHMARK(BM_RawOpenExistingFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::storage::database
