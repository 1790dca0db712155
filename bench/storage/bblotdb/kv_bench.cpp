// Uncached Get of 100-byte values beside its floor: a prepared SELECT on the same bucket table of the
// same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "storage/bblotdb/bbolt_store.h"
#include "support/test_util.h"

namespace kemor::storage::bblotdb {
namespace {

constexpr int kKeys = 10000;

std::string KeyOf(int i) { return "key" + std::to_string(i); }

struct Filled {
  kemor::testing::TempDir dir{"kvg"};
  std::shared_ptr<BboltStore> store;

  Filled() {
    Options opts;
    opts.cacheEntries = 0;  // every Get reads the file
    store = *NewBboltStoreWithRetry(dir.Path().string(), false, opts);
    (void)store->AddTable("t");
    std::map<std::string, std::string> kv;
    for (int i = 0; i < kKeys; ++i) kv[KeyOf(i)] = std::string(100, static_cast<char>('a' + i % 26));
    (void)store->BatchSet("t", kv);
  }
};

Filled& Store() {
  static Filled f;
  return f;
}

void BM_KvGetUncached(benchmark::State& state) {
  auto& s = Store();
  int i = 0;
  for (auto _ : state) {
    auto v = s.store->Get("t", KeyOf(i++ % kKeys));
    if (!v) return state.SkipWithError(v.error().String().c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_KvGetUncached);

// The floor: one prepared SELECT of the encoded value on the bucket's table (b1, the first bucket).
void BM_KvRawPreparedSelect(benchmark::State& state) {
  auto& s = Store();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(s.store->databaseFilePath().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("open");
  }
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v3(db, "SELECT v FROM b1 WHERE k = ?1", -1, SQLITE_PREPARE_PERSISTENT, &q, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("prepare");
  }
  int i = 0;
  for (auto _ : state) {
    const std::string k = KeyOf(i++ % kKeys);
    sqlite3_bind_blob(q, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    if (sqlite3_step(q) != SQLITE_ROW) {
      state.SkipWithError("no row");
      break;
    }
    std::string v(static_cast<const char*>(sqlite3_column_blob(q, 0)), static_cast<size_t>(sqlite3_column_bytes(q, 0)));
    benchmark::DoNotOptimize(v);
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}
BENCHMARK(BM_KvRawPreparedSelect);

}  // namespace
}  // namespace kemor::storage::bblotdb
