// Query latency at 10,000 and 100,000 chunks of dimension 512 (with and without a path filter) beside
// the bare sqlite-vec neighbour query on the same file with mmap_size set, and BatchInsert throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <random>

#include <fmt/format.h>

#include "storage/sqlite/sqlite.h"
#include "storage/vector/vector.h"
#include "support/test_util.h"

namespace kemor::storage::vector {
namespace {

constexpr int kDim = 512;
constexpr int kChunksPerFile = 10;

// sqlite-vec is loaded from build/bin/res.
[[maybe_unused]] const bool kResFound = (kemor::testing::UseBuildResDir("vec0.so"), true);

std::vector<float> RandomVector(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(kDim);
  for (auto& x : v) x = d(rng);
  return v;
}

struct Store {
  kemor::testing::TempDir home{"kvb"};
  kemor::testing::TempDir ws{"kvbw"};
  std::shared_ptr<SqliteVecClient> client;
  std::string firstFile;
};

// One filled store per size, kept for the whole run. Each file has real lines so reads succeed.
Store& Filled(int chunks) {
  static std::map<int, std::unique_ptr<Store>> stores;
  auto& s = stores[chunks];
  if (s) return *s;
  s = std::make_unique<Store>();
  ::setenv("KEMOR_HOME", s->home.Path().c_str(), 1);
  s->client = *NewSqliteVecClient(s->ws.Path().string() + "/ws" + std::to_string(chunks), "v6", "chat", kDim);
  std::string text;
  for (int i = 0; i < kChunksPerFile; ++i) text += "line " + std::to_string(i) + "\n";
  std::mt19937 rng(42);
  for (int f = 0; f < chunks / kChunksPerFile; ++f) {
    const std::string path = s->ws.Write("src/d" + std::to_string(f % 50) + "/f" + std::to_string(f) + ".go", text);
    if (f == 0) s->firstFile = path;
    std::vector<definition::StorageChunk> batch;
    for (int c = 0; c < kChunksPerFile; ++c) {
      definition::StorageChunk ch;
      ch.ChunkId = std::to_string(f) + ":" + std::to_string(c);
      ch.FilePath = path;
      ch.StartLine = ch.EndLine = static_cast<uint32_t>(c);
      ch.Embedding = RandomVector(rng);
      batch.push_back(std::move(ch));
    }
    (void)s->client->BatchInsert(batch, definition::VirtualFile(path, text), std::nullopt);
  }
  return *s;
}

void BM_Query(benchmark::State& state) {
  Store& s = Filled(static_cast<int>(state.range(0)));
  std::mt19937 rng(7);
  definition::QueryCondition q;
  q.TopK = 10;
  if (state.range(1) == 1) q.ExactFilePath = s.firstFile;
  if (state.range(1) == 2) q.FilePathPattern = "/src/d7/";
  for (auto _ : state) {
    q.QueryEmbedding = RandomVector(rng);
    auto r = s.client->Query(q);
    if (!r) state.SkipWithError(r.error().String().c_str());
    benchmark::DoNotOptimize(r);
  }
}
// range(1): 0 no filter, 1 exact path, 2 pattern.
BENCHMARK(BM_Query)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// The floor: the same neighbour query (twice top-k rows) straight through SQLite on the store's file.
void BM_RawVecQuery(benchmark::State& state) {
  Store& s = Filled(static_cast<int>(state.range(0)));
  auto conn = sqlite::Conn::Open(s.client->DatabasePath);
  if (!conn) return state.SkipWithError(conn.error().String().c_str());
  if (auto r = (*conn)->ExecScript("PRAGMA mmap_size = 1073741824;"); !r) return state.SkipWithError("mmap_size");
  auto stmt = (*conn)->Prepare(fmt::format(
      "SELECT chunk_id, distance FROM embedding_table_{} WHERE embedding MATCH ? AND k = 20 ORDER BY distance", kDim));
  if (!stmt) return state.SkipWithError(stmt.error().String().c_str());
  std::mt19937 rng(7);
  for (auto _ : state) {
    const auto v = RandomVector(rng);
    stmt->Reset();
    (void)stmt->Bind({sqlite::Blob{std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float))}});
    size_t rows = 0;
    for (;;) {
      auto more = stmt->Step();
      if (!more) return state.SkipWithError(more.error().String().c_str());
      if (!*more) break;
      benchmark::DoNotOptimize(stmt->Text(0));
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RawVecQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BatchInsert(benchmark::State& state) {
  kemor::testing::TempDir home{"kvbi"};
  ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
  auto client = *NewSqliteVecClient(home.Path().string() + "/ws-insert", "v6", "chat", kDim);
  std::mt19937 rng(3);
  const int per = static_cast<int>(state.range(0));
  int file = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = "/w/f" + std::to_string(file++);
    std::vector<definition::StorageChunk> batch;
    for (int c = 0; c < per; ++c) {
      definition::StorageChunk ch;
      ch.ChunkId = path + ":" + std::to_string(c);
      ch.FilePath = path;
      ch.Embedding = RandomVector(rng);
      batch.push_back(std::move(ch));
    }
    state.ResumeTiming();
    auto r = client->BatchInsert(batch, definition::VirtualFile(path, "x"), std::nullopt);
    if (!r) state.SkipWithError(r.error().String().c_str());
  }
  state.SetItemsProcessed(state.iterations() * per);
  (void)client->Close();
}
BENCHMARK(BM_BatchInsert)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemor::storage::vector
