// QueryShareChunk latency (p50, p99) with 500,000 rows, beside a bare primary-key SELECT on the same
// file. The rows point at 1,000 chunks of one workspace store (dimension 512).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "storage/sqlite/sqlite.h"
#include "storage/vector/share_chunk.h"
#include "storage/vector/vector.h"
#include "support/test_util.h"

namespace kemor::storage::vector {
namespace {

[[maybe_unused]] const bool kShareResFound = (kemor::testing::UseBuildResDir("vec0.so"), true);

constexpr int64_t kShareRows = 500000;
constexpr int kStoredChunks = 1000;
constexpr int kShareDim = 512;

struct ShareFixture {
  kemor::testing::TempDir home{"kshb"};
  kemor::testing::TempDir ws{"kshbw"};
  std::string dbPath;
};

ShareFixture& Filled() {
  static ShareFixture* f = [] {
    auto* s = new ShareFixture();
    ::setenv("KEMOR_HOME", s->home.Path().c_str(), 1);
    auto store = *NewSqliteVecClient(s->ws.Path().string(), "v6", "chat", kShareDim);
    const std::string file = s->ws.Write("a.go", "package a\n");
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<StorageChunk> chunks;
    for (int i = 0; i < kStoredChunks; ++i) {
      StorageChunk c;
      c.ChunkId = "c" + std::to_string(i);
      c.FilePath = file;
      c.FileName = "a.go";
      c.Embedding.resize(kShareDim);
      for (auto& x : c.Embedding) x = d(rng);
      chunks.push_back(std::move(c));
    }
    (void)store->BatchInsert(chunks, VirtualFile(file, "x"), VectorIndexRecord{file, "h", 1});
    (void)NewGlobalShareChunkClient();
    s->dbPath = GlobalShareChunkClientForTest()->DatabasePath;
    auto conn = *sqlite::Conn::Open(s->dbPath);
    (void)conn->Transaction([&](sqlite::Conn& c) -> base::Status {
      auto st = *c.Prepare("INSERT INTO share_chunks VALUES (?, ?, ?, ?)");
      for (int64_t i = 0; i < kShareRows; ++i) {
        st.Reset();
        (void)st.Bind({"t" + std::to_string(i), "c" + std::to_string(i % kStoredChunks), s->ws.Path().string(),
                       int64_t{0}});
        (void)st.Step();
      }
      return base::Ok();
    });
    return s;
  }();
  return *f;
}

void SetPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_QueryShareChunk500k(benchmark::State& state) {
  Filled();
  std::mt19937 rng(9);
  std::uniform_int_distribution<int64_t> pick(0, kShareRows - 1);
  std::vector<double> us;
  for (auto _ : state) {
    const std::string id = "t" + std::to_string(pick(rng));
    const auto t0 = std::chrono::steady_clock::now();
    auto r = QueryShareChunk(id);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r || !*r) state.SkipWithError("no chunk");
  }
  SetPercentiles(state, us);
}
BENCHMARK(BM_QueryShareChunk500k)->Iterations(20000);

// Floor: the primary-key lookup alone, one prepared statement on its own connection.
void BM_PrimaryKeySelect500kFloor(benchmark::State& state) {
  auto conn = *sqlite::Conn::Open(Filled().dbPath);
  auto st = *conn->Prepare(
      "SELECT content_chunk_id, sqlite_chunk_id, repo_path, hit_cnt FROM share_chunks WHERE content_chunk_id = ?");
  std::mt19937 rng(9);
  std::uniform_int_distribution<int64_t> pick(0, kShareRows - 1);
  std::vector<double> us;
  for (auto _ : state) {
    const std::string id = "t" + std::to_string(pick(rng));
    const auto t0 = std::chrono::steady_clock::now();
    st.Reset();
    (void)st.Bind({id});
    auto row = st.Step();
    std::string chunk = st.Text(1);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(chunk);
    if (!row || !*row) state.SkipWithError("no row");
  }
  SetPercentiles(state, us);
}
BENCHMARK(BM_PrimaryKeySelect500kFloor)->Iterations(20000);

}  // namespace
}  // namespace kemor::storage::vector
