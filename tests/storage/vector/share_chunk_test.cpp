// The share-chunk database under a temporary home, with real workspace vector stores: sharing,
// recovery, its jobs on the process clock and its telemetry, read back with the sqlite3 tool.
#include "storage/vector/share_chunk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/process.h"
#include "core/errors/errors.h"
#include "core/telemetry/reporter_fixture.h"
#include "storage/sqlite/sqlite.h"
#include "storage/vector/vector.h"
#include "support/test_util.h"

namespace kemor::storage::vector {
namespace {

namespace fs = std::filesystem;

constexpr int kShareDim = 4;

class ShareChunkTest : public core::telemetry::ReporterTest {
 protected:
  void SetUp() override {
    ReporterTest::SetUp();
    ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
    dbPath = (home.Path() / "index" / "vector" / "v6" / ".chunks" / "chat.db").string();
  }
  void TearDown() override {
    SetShareChunkFaultHookForTest(nullptr);
    ResetShareChunkForTest();
    CloseAllForTest();
    base::SetClock(nullptr);
    ReporterTest::TearDown();
  }

  // A workspace store holding one chunk of a real file, and the file's path.
  std::shared_ptr<SqliteVecClient> StoreWith(const kemor::testing::TempDir& ws, const std::string& chunkId,
                                             std::vector<float> embedding, std::string* filePath = nullptr) {
    auto store = NewSqliteVecClient(ws.Path().string(), "v6", "chat", kShareDim);
    EXPECT_TRUE(store) << (store ? "" : store.error().String());
    if (!store) return nullptr;
    const std::string path = ws.Write(chunkId + ".go", "package main\n");
    StorageChunk c;
    c.ChunkId = chunkId;
    c.FilePath = path;
    c.FileName = chunkId + ".go";
    c.Embedding = std::move(embedding);
    EXPECT_TRUE((*store)->BatchInsert({c}, VirtualFile(path, "x"), VectorIndexRecord{path, "h", 1}));
    if (filePath) *filePath = path;
    return *store;
  }

  // The sqlite3 tool's answer to the statements on the database file, lines joined with "|".
  std::string Sqlite(const std::string& sql) {
    base::ProcessOptions o;
    o.argv = {"sqlite3", dbPath, sql};
    auto r = base::RunProcess(base::Background(), o);
    if (!r) return "error: " + r.error().String();
    std::string out = r->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    for (auto& ch : out) {
      if (ch == '\n') ch = '|';
    }
    return r->Success() ? out : "error: " + r->err;
  }

  static bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
  }

  // Event types posted to the tracking route so far (after a flush).
  std::vector<nlohmann::json> Posted(const std::string& type) {
    reporter_->summitAsyncReport();
    std::vector<nlohmann::json> out;
    for (const auto& m : server_.requests()) {
      if (m.target != "/api/v1/tracking") continue;
      for (const auto& e : nlohmann::json::parse(m.body)) {
        if (e.at("event_type") == type) out.push_back(e);
      }
    }
    return out;
  }

  // Rows written behind the client's back, in one transaction: hit_cnt of row i is hit(i).
  void FillRows(int64_t from, int64_t to, const std::function<int64_t(int64_t)>& hit,
                const std::function<std::string(int64_t)>& repo) {
    auto c = sqlite::Conn::Open(dbPath);
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Transaction([&](sqlite::Conn& conn) -> base::Status {
      auto st = conn.Prepare("INSERT OR REPLACE INTO share_chunks VALUES (?, ?, ?, ?)");
      if (!st) return std::unexpected(st.error());
      for (int64_t i = from; i < to; ++i) {
        st->Reset();
        if (auto s = st->Bind({"t" + std::to_string(i), "c" + std::to_string(i), repo(i), hit(i)}); !s) return s;
        if (auto r = st->Step(); !r) return std::unexpected(r.error());
      }
      return base::Ok();
    }));
  }

  kemor::testing::TempDir home{"ksh"};
  kemor::testing::TempDir ws{"ksw"};
  kemor::testing::TempDir ws2{"ksw2"};
  std::string dbPath;
};

TEST_F(ShareChunkTest, InsertThenQueryReusesTheEmbeddingAndCountsTheHit) {
  StoreWith(ws, "c1", {1, 2, 3, 4});
  const std::string id = definition::GetFileId("func main() {}");
  ASSERT_TRUE(InsertShareChunk(id, "c1", ws.Path().string(), 0));
  auto got = QueryShareChunk(id);
  ASSERT_TRUE(got) << got.error().String();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->ChunkId, "c1");
  EXPECT_EQ((*got)->Embedding, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(Eventually([&] { return Sqlite("pragma journal_mode; select hit_cnt from share_chunks") == "wal|1"; }))
      << Sqlite("pragma journal_mode; select hit_cnt from share_chunks");

  // The same text from another workspace keeps the first location.
  StoreWith(ws2, "c2", {9, 9, 9, 9});
  ASSERT_TRUE(InsertShareChunk(id, "c2", ws2.Path().string(), 0));
  EXPECT_EQ(Sqlite("select sqlite_chunk_id, repo_path, hit_cnt from share_chunks"),
            "c1|" + ws.Path().string() + "|1");
  auto again = QueryShareChunk(id);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->Embedding, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_TRUE(Eventually([&] { return Sqlite("select hit_cnt from share_chunks") == "2"; }));
  EXPECT_TRUE(Posted("chat-codebase-share-chunk-panic").empty());
}

TEST_F(ShareChunkTest, AChunkItsStoreLostAnswersNoneAndItsRowGoes) {
  std::string file;
  auto store = StoreWith(ws, "c1", {1, 2, 3, 4}, &file);
  const std::string id = definition::GetFileId("text");
  ASSERT_TRUE(InsertShareChunk(id, "c1", ws.Path().string(), 0));
  ASSERT_TRUE(store->BatchDelete({file}));
  auto got = QueryShareChunk(id);
  ASSERT_TRUE(got) << got.error().String();
  EXPECT_FALSE(*got);
  EXPECT_TRUE(Eventually([&] { return Sqlite("select count(*) from share_chunks") == "0"; }));
}

TEST_F(ShareChunkTest, IllegalAndUnknownInputs) {
  ASSERT_TRUE(NewGlobalShareChunkClient());
  auto client = GlobalShareChunkClientForTest();
  const std::string ws1 = ws.Path().string();
  const struct {
    std::string content, chunk, repo;
  } inserts[] = {{"", "c", ws1}, {"id", "", ws1}, {"id", "c", ""}};
  for (const auto& i : inserts) {
    auto s = InsertShareChunk(i.content, i.chunk, i.repo, 0);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrShareChunkDataIllegal)) << s.error().String();
  }
  auto empty = QueryShareChunk("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().String(), "data is illegal");
  auto unknown = QueryShareChunk("no-such-id");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  auto noDelete = client->Delete({"", "c", ws1, 0});
  ASSERT_FALSE(noDelete);
  EXPECT_EQ(noDelete.error().String(), "data is illegal");
  auto noMethod = client->queryShareChunkForVexum("", 0, 0);
  ASSERT_FALSE(noMethod);
  EXPECT_EQ(noMethod.error().String(), "query method is empty");
  auto badMethod = client->queryShareChunkForVexum("rows", 0, 0);
  ASSERT_FALSE(badMethod);
  EXPECT_EQ(badMethod.error().String(), "query method is illegal");
  EXPECT_EQ(Sqlite("select count(*) from share_chunks"), "0");
}

TEST_F(ShareChunkTest, StatisticsQueries) {
  ASSERT_TRUE(NewGlobalShareChunkClient());
  auto client = GlobalShareChunkClientForTest();
  const std::vector<int64_t> hits = {0, 1, 5, 6, 10, 11, 20, 21, 100};
  FillRows(0, static_cast<int64_t>(hits.size()), [&](int64_t i) { return hits[i]; },
           [](int64_t i) { return i < 5 ? "/w/alpha" : i < 8 ? "/w/beta/" : "/"; });
  const struct {
    int64_t lo, hi, want;
  } counts[] = {{1, 5, 2}, {6, 10, 2}, {11, 20, 2}, {21, -1, 2}, {0, 0, 1}, {101, -1, 0}};
  for (const auto& c : counts) {
    auto r = client->queryShareChunkForVexum("hit_cnt", c.lo, c.hi);
    ASSERT_TRUE(r) << r.error().String();
    EXPECT_EQ(r->Cnt, c.want) << c.lo << ".." << c.hi;
  }
  auto total = client->queryShareChunkForVexum("storage_cnt", 0, 0);
  ASSERT_TRUE(total);
  EXPECT_EQ(total->Cnt, 9);
  auto top = client->queryShareChunkForVexum("repo_name_top10", 0, 0);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->RepoNames, "alpha,beta,/");
}

// A count that cannot be read is an error, and the statistics event is skipped instead of carrying 0.
TEST_F(ShareChunkTest, AFailedCountSkipsTheStatisticsEvent) {
  ASSERT_TRUE(NewGlobalShareChunkClient());
  auto client = GlobalShareChunkClientForTest();
  ASSERT_EQ(Sqlite("drop table share_chunks"), "");
  auto n = client->queryShareChunkForVexum("storage_cnt", 0, 0);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().String().find("no such table"), std::string::npos) << n.error().String();
  testlog::LogCapture::Get().Clear();
  client->reportVexum();
  EXPECT_FALSE(testlog::LogCapture::Get()
                   .Matching("ERROR [codebase]-[share chunk] [report vexum] query share chunk storage error: ")
                   .empty());
  EXPECT_TRUE(Posted("chat-codebase-share-chunk").empty());
  // The recovery it started puts the table back.
  EXPECT_TRUE(Eventually([&] { return Sqlite("select count(*) from share_chunks") == "0"; }));
}

TEST_F(ShareChunkTest, RandomBytesInTheFileRecoverToAnEmptyDatabaseWithoutAFaultReport) {
  StoreWith(ws, "c1", {1, 2, 3, 4});
  const std::string id = definition::GetFileId("text");
  ASSERT_TRUE(InsertShareChunk(id, "c1", ws.Path().string(), 0));
  {
    // The row moves from the write-ahead log into the file, which then gets overwritten.
    ASSERT_EQ(Sqlite("pragma wal_checkpoint(TRUNCATE)"), "0|0|0");
    std::mt19937 rng(7);
    std::string junk(8192, '\0');
    for (auto& ch : junk) ch = static_cast<char>(rng());
    std::ofstream(dbPath, std::ios::binary | std::ios::trunc) << junk;
  }
  auto first = QueryShareChunk(id);
  if (first) {
    EXPECT_FALSE(*first);  // only a fresh, empty database may answer
  } else {
    const std::string text = first.error().String();
    EXPECT_TRUE(text == "file is not a database" || text == "database is recovering") << text;
  }
  EXPECT_TRUE(Eventually([&] {
    auto r = QueryShareChunk(id);
    return r && !*r;
  }));
  EXPECT_EQ(Sqlite("select count(*) from share_chunks"), "0");
  ASSERT_TRUE(InsertShareChunk(id, "c1", ws.Path().string(), 0));
  auto back = QueryShareChunk(id);
  ASSERT_TRUE(back && *back);
  EXPECT_TRUE(Posted("chat-codebase-share-chunk-panic").empty());
}

TEST_F(ShareChunkTest, AFaultInsideAnOperationIsReportedAndAnsweredWithAnError) {
  StoreWith(ws, "c1", {1, 2, 3, 4});
  const std::string id = definition::GetFileId("text");
  ASSERT_TRUE(InsertShareChunk(id, "c1", ws.Path().string(), 0));
  SetShareChunkFaultHookForTest([](std::string_view function) {
    if (function == "queryShareChunk") throw std::runtime_error("boom");
  });
  auto r = QueryShareChunk(id);
  ASSERT_FALSE(r);  // never a success with an empty answer
  EXPECT_EQ(r.error().String(), "internal error: queryShareChunk crashed: boom");
  SetShareChunkFaultHookForTest(nullptr);
  auto events = Events(1);
  std::vector<nlohmann::json> panics;
  for (const auto& e : events) {
    if (e.at("event_type") == "chat-codebase-share-chunk-panic") panics.push_back(e);
  }
  ASSERT_EQ(panics.size(), 1u);
  const auto& d = panics[0].at("event_data");
  EXPECT_EQ(d.at("function"), "queryShareChunk");
  EXPECT_EQ(d.at("vector_version"), "v6");
  EXPECT_FALSE(d.at("panic_msg").get<std::string>().empty());
  EXPECT_TRUE(d.contains("user_type"));
  EXPECT_EQ(panics[0].at("rid").get<std::string>().size(), 36u);
  // The fault rebuilt the file: sharing starts again from nothing.
  EXPECT_TRUE(Eventually([&] {
    auto again = QueryShareChunk(id);
    return again && !*again;
  }));
}

TEST_F(ShareChunkTest, OperationsAreRefusedAtOnceWhileARecoveryWaits) {
  StoreWith(ws, "c1", {1, 2, 3, 4});
  const std::string id = definition::GetFileId("text");
  ASSERT_TRUE(InsertShareChunk(id, "c1", ws.Path().string(), 0));
  auto client = GlobalShareChunkClientForTest();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  SetShareChunkFaultHookForTest([&](std::string_view function) {
    if (function != "queryShareChunk") return;
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::thread reader([&] { (void)QueryShareChunk(id); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  SetShareChunkFaultHookForTest(nullptr);
  std::thread recovery([&] { client->recoverDatabase(base::Error("some failure")); });
  ASSERT_TRUE(Eventually([&] { return client->Recovering(); }));
  // The recovery waits for the running lookup; new operations do not wait for it.
  for (int i = 0; i < 3; ++i) {
    auto q = QueryShareChunk(id);
    ASSERT_FALSE(q);
    EXPECT_TRUE(q.error().Is(DatabaseRecoveringError)) << q.error().String();
    auto ins = InsertShareChunk("other", "c9", ws.Path().string(), 0);
    ASSERT_FALSE(ins);
    EXPECT_TRUE(ins.error().Is(DatabaseRecoveringError)) << ins.error().String();
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  reader.join();
  recovery.join();
  EXPECT_FALSE(client->Recovering());
  EXPECT_EQ(client->RecoverTimes(), 1);
  auto q = QueryShareChunk(id);  // an ordinary failure reopens without losing rows
  ASSERT_TRUE(q && *q);
}

TEST_F(ShareChunkTest, RecoveriesOverwriteOnlyDamagedFilesOrAfterTwentyFailures) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  ASSERT_TRUE(NewGlobalShareChunkClient());
  auto client = GlobalShareChunkClientForTest();
  auto rows = [&] { return Sqlite("select count(*) from share_chunks"); };
  auto refill = [&] { FillRows(0, 1, [](int64_t) { return 0; }, [](int64_t) { return "/w"; }); };
  refill();
  const base::Error busy = base::Error("database is locked").Wrap("database is locked", core::errors::SqliteError{5});
  const base::Error corrupt =
      base::Error("database disk image is malformed").Wrap("malformed", core::errors::SqliteError{11});
  const struct {
    std::optional<base::Error> err;
    int recoverTimes;
    bool overwrites;
  } cases[] = {
      {std::nullopt, 0, false},
      {DatabaseRecoveringError, 0, false},
      {base::Error("some failure"), 1, false},
      {base::Error("file is not a database"), 2, true},
      {corrupt, 3, true},
  };
  for (const auto& c : cases) {
    if (c.overwrites) refill();
    client->recoverDatabase(c.err);
    EXPECT_EQ(client->RecoverTimes(), c.recoverTimes) << (c.err ? c.err->String() : "nil");
    EXPECT_EQ(rows(), c.overwrites ? "0" : "1") << (c.err ? c.err->String() : "nil");
  }
  // A busy database is waited for (500 ms on the clock), not counted.
  refill();
  std::thread waiting([&] { client->recoverDatabase(busy); });
  ASSERT_TRUE(Eventually([&] { return fake->PendingTimers() >= 4; }));
  fake->Advance(std::chrono::milliseconds(500));
  waiting.join();
  EXPECT_EQ(client->RecoverTimes(), 3);
  EXPECT_EQ(rows(), "1");
  // Counted failures up to 19 keep the rows; the twentieth overwrites.
  while (client->RecoverTimes() < 19) client->recoverDatabase(base::Error("some failure"));
  EXPECT_EQ(rows(), "1");
  client->recoverDatabase(base::Error("some failure"));
  EXPECT_EQ(rows(), "0");
  // Every 6 hours one counted failure wears off, and ordinary failures reopen again.
  fake->Advance(std::chrono::hours(6));
  ASSERT_TRUE(Eventually([&] { return client->RecoverTimes() == 19; }));
  refill();
  client->recoverDatabase(base::Error("some failure"));
  ASSERT_TRUE(Eventually([&] { return client->RecoverTimes() == 20; }));
  EXPECT_EQ(rows(), "0");
}

TEST_F(ShareChunkTest, TheThreeHourCheckEvictsTheLeastUsedRowsAboveTheBound) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  ASSERT_TRUE(NewGlobalShareChunkClient());
  // 10,000 rows for each hit count from 0 to 49: the 50,000 least used are those below 5.
  FillRows(0, kShareChunkMaxRows, [](int64_t i) { return i / 10000; }, [](int64_t) { return "/w/a"; });
  ASSERT_TRUE(fake->WaitForTimers(3));
  fake->Advance(std::chrono::hours(3));
  ASSERT_TRUE(fake->WaitForTimers(3));  // the check ran and waits for its next turn
  EXPECT_EQ(Sqlite("select count(*) from share_chunks"), "500000");
  FillRows(kShareChunkMaxRows, kShareChunkMaxRows + 1, [](int64_t) { return 100; }, [](int64_t) { return "/w/a"; });
  fake->Advance(std::chrono::hours(3));
  EXPECT_TRUE(Eventually([&] { return Sqlite("select count(*) from share_chunks") == "450001"; }))
      << Sqlite("select count(*) from share_chunks");
  EXPECT_EQ(Sqlite("select min(hit_cnt) from share_chunks"), "5");

}

TEST_F(ShareChunkTest, StatisticsAreSentEveryTwelveHours) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  ASSERT_TRUE(NewGlobalShareChunkClient());
  const std::vector<int64_t> hits = {0, 3, 7, 15, 15, 30};
  FillRows(0, static_cast<int64_t>(hits.size()), [&](int64_t i) { return hits[i]; },
           [](int64_t i) { return i < 4 ? "/work/big/" : "/work/small"; });
  ASSERT_TRUE(fake->WaitForTimers(3));
  fake->Advance(std::chrono::hours(6));
  ASSERT_TRUE(fake->WaitForTimers(3));
  EXPECT_TRUE(Posted("chat-codebase-share-chunk").empty());
  fake->Advance(std::chrono::hours(6));
  ASSERT_TRUE(Eventually([&] { return !Posted("chat-codebase-share-chunk").empty(); }));
  const auto e = Posted("chat-codebase-share-chunk").front();
  const auto& d = e.at("event_data");
  EXPECT_EQ(d.at("total_storage_chunk_cnt"), "6");
  EXPECT_EQ(d.at("hit_cnt_from_1_to_5"), "1");
  EXPECT_EQ(d.at("hit_cnt_from_6_to_10"), "1");
  EXPECT_EQ(d.at("hit_cnt_from_11_to_20"), "2");
  EXPECT_EQ(d.at("hit_cnt_upper_21"), "1");
  EXPECT_EQ(d.at("storage_repo_name_top_10"), "big,small");
  EXPECT_EQ(e.at("rid").get<std::string>().size(), 36u);
}

TEST_F(ShareChunkTest, AFileDeletedByHandIsRecreatedAtTheSixHourCheck) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  ASSERT_TRUE(NewGlobalShareChunkClient());
  ASSERT_TRUE(fake->WaitForTimers(3));
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dbPath + suffix);
  ASSERT_FALSE(fs::exists(dbPath));
  fake->Advance(std::chrono::hours(3));
  ASSERT_TRUE(fake->WaitForTimers(3));
  EXPECT_FALSE(fs::exists(dbPath));
  fake->Advance(std::chrono::hours(3));
  EXPECT_TRUE(Eventually([&] { return fs::exists(dbPath); }));
  EXPECT_TRUE(Eventually([&] { return Sqlite("select count(*) from share_chunks") == "0"; }));
  StoreWith(ws, "c1", {1, 2, 3, 4});
  ASSERT_TRUE(InsertShareChunk("id", "c1", ws.Path().string(), 0));
  auto r = QueryShareChunk("id");
  ASSERT_TRUE(r && *r);
}

// Lookups, inserts and recoveries from many threads at once: every answer is a result or a refusal.
TEST_F(ShareChunkTest, ConcurrentOperationsAndRecoveries) {
  StoreWith(ws, "c1", {1, 2, 3, 4});
  ASSERT_TRUE(InsertShareChunk("shared", "c1", ws.Path().string(), 0));
  auto client = GlobalShareChunkClientForTest();
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        auto ins = InsertShareChunk("t" + std::to_string(t) + "_" + std::to_string(i), "c1", ws.Path().string(), 0);
        if (!ins && !ins.error().Is(DatabaseRecoveringError)) ++unexpected;
        auto q = QueryShareChunk("shared");
        if (!q && !q.error().Is(DatabaseRecoveringError)) ++unexpected;
        if (q && !*q) ++unexpected;  // the chunk is never lost by an ordinary recovery
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 10; ++i) client->recoverDatabase(base::Error("some failure"));
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_TRUE(Eventually([&] {
    auto q = QueryShareChunk("shared");
    return q && *q;
  }));
}

}  // namespace
}  // namespace kemor::storage::vector
