// The store guard, recovery, closing, concurrency and the dimension probe.
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "remoting/remote_fixture.h"
#include "storage/sqlite/sqlite.h"
#include "storage/vector/vector_fixture.h"

namespace kemor::storage::vector::testing {
namespace {

namespace fs = std::filesystem;

// An error as SQLite reports it for the given statement on the given file.
base::Error SqliteFailure(const std::string& file, const std::string& sql) {
  auto c = sqlite::Conn::Open(file);
  if (!c) return c.error();
  auto r = (*c)->Exec(sql);
  return r ? base::Error("statement unexpectedly succeeded") : r.error();
}

class LifecycleTest : public VectorFixture {
 protected:
  void Fill(SqliteVecClient& s, int n) {
    for (int i = 0; i < n; ++i) {
      // Real files, so that queries read them back instead of dropping them.
      const std::string p = WriteFile("f" + std::to_string(i), 1);
      ASSERT_TRUE(s.BatchInsert({Chunk("c" + std::to_string(i), p, {1, 0, 0, float(i)})}, VirtualFile(p, "x"), Record(p)));
    }
  }
};

TEST_F(LifecycleTest, OrdinaryFailuresReopenWithoutLosingData) {
  auto s = Open();
  Fill(*s, 3);
  const base::Error plainSql = SqliteFailure(home.File("scratch.db"), "SELECT * FROM no_such_table");
  ASSERT_EQ(sqlite::ErrorCode(plainSql), 1);
  const std::vector<base::Error> failures = {plainSql, base::Error("database is closed"),
                                             base::Error("file is not a database"),
                                             base::Error("UNIQUE constraint failed on embedding_table_4 primary key")};
  for (const auto& f : failures) {
    s->recoverDatabase(f);
    EXPECT_EQ(s->GetStorageChunkNum(), 3) << f.String();
  }
  EXPECT_EQ(s->RecoverTimes(), 4);
  // Twenty counted recoveries of a sound file leave it as it is.
  for (int i = 0; i < 20; ++i) s->recoverDatabase(base::Error("some failure"));
  EXPECT_LT(s->RecoverTimes(), 20);
  EXPECT_EQ(s->GetStorageChunkNum(), 3);
  s->recoverDatabase(std::nullopt);
  s->recoverDatabase(DatabaseRecoveringError);
  EXPECT_EQ(s->GetStorageChunkNum(), 3);
}

TEST_F(LifecycleTest, CorruptionRebuildsOnlyThisStore) {
  auto chat = Open("chat");
  auto completion = Open("completion");
  Fill(*chat, 2);
  Fill(*completion, 2);
  ASSERT_EQ(fs::path(chat->DatabasePath).parent_path(), fs::path(completion->DatabasePath).parent_path());
  const std::string junk = home.Write("junk.db", std::string(4096, 'j'));
  const base::Error notADb = SqliteFailure(junk, "SELECT count(*) FROM sqlite_master");
  ASSERT_EQ(sqlite::ErrorCode(notADb), 26);

  chat->recoverDatabase(notADb);
  EXPECT_EQ(chat->GetStorageChunkNum(), 0);  // rebuilt empty, with its tables
  EXPECT_EQ(chat->GetStorageFileNum(), 0);
  ASSERT_TRUE(chat->BatchInsert({Chunk("n", "/w/n", {1, 1, 1, 1})}, VirtualFile("/w/n", "x"), Record("/w/n")));
  EXPECT_EQ(completion->GetStorageChunkNum(), 2);  // the neighbour in the same folder is untouched
}

TEST_F(LifecycleTest, OpeningACorruptFileFailsAndCachesNothing) {
  auto s = Open();
  Fill(*s, 2);
  const std::string path = s->DatabasePath;
  ASSERT_TRUE(s->Close());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(8192, 'z');
  }
  fs::remove(path + "-wal");
  fs::remove(path + "-shm");
  // Opening a file that is not a database fails and caches nothing ...
  auto bad = NewSqliteVecClient(workspace, "v6", "chat", kDim);
  ASSERT_FALSE(bad);
  EXPECT_EQ(sqlite::ErrorCode(bad.error()), 26);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(LifecycleTest, CrashInsideAnOperationIsAnErrorAndTheStoreRecovers) {
  SetWikiItemSource([](const std::string&) -> base::Result<std::optional<std::string>> {
    throw std::runtime_error("boom");
  });
  auto s = Open("wiki");
  ASSERT_TRUE(s->BatchInsert({Chunk("w", "p.md", {1, 0, 0, 0})}, VirtualFile("p.md", "x"), Record("p.md")));
  QueryCondition q;
  q.QueryEmbedding = {1, 0, 0, 0};
  q.TopK = 1;
  auto r = s->Query(q);
  ASSERT_FALSE(r);  // never a success with an empty answer
  EXPECT_EQ(r.error().String(), "internal error: Query crashed: boom");
  auto chunks = s->GetStorageFileChunks("p.md");
  if (chunks) ADD_FAILURE() << "a crashing read must not succeed";
  // The background reopens (one per crash) end and the data is still there. A count taken while a
  // reopen runs is refused and reads 0, so both are waited for together.
  SetWikiItemSource([](const std::string&) -> base::Result<std::optional<std::string>> {
    return std::optional<std::string>("text");
  });
  EXPECT_TRUE(Eventually([&] {
    auto again = s->Query(q);
    return again && again->Chunks.size() == 1 && s->GetStorageChunkNum() == 1;
  }));
}

TEST_F(LifecycleTest, ClosedClientIsRefusedAndNeverReopened) {
  auto s = Open();
  Fill(*s, 1);
  ASSERT_TRUE(s->Close());
  ASSERT_TRUE(s->Close());  // a second close is harmless
  auto r = s->QueryAllStorageRecords();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(DatabaseClosedError));
  EXPECT_EQ(s->GetStorageFileNum(), 0);
  auto ins = s->BatchInsert({Chunk("x", "/w/x", {1, 1, 1, 1})}, VirtualFile("/w/x", "x"), Record("/w/x"));
  ASSERT_FALSE(ins);
  EXPECT_TRUE(ins.error().Is(DatabaseClosedError));
  // A recovery asked for after the close (as a failed background task would) does not reopen it.
  s->recoverDatabase(base::Error("test failure"));
  EXPECT_FALSE(s->Recovering());
  EXPECT_TRUE(s->Closed());
  EXPECT_FALSE(s->QueryAllStorageRecords());

  auto fresh = Open();
  ASSERT_NE(fresh.get(), s.get());
  EXPECT_EQ(fresh->GetStorageFileNum(), 1);
}

TEST_F(LifecycleTest, QueriesWritesRecoveryAndCloseRunTogether) {
  auto s = Open();
  Fill(*s, 20);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::mutex mu;
  std::string firstUnexpected;
  auto note = [&](const base::Error& e) {
    std::lock_guard lock(mu);
    if (unexpected++ == 0) firstUnexpected = e.String();
  };
  auto acceptable = [](const base::Error& e) { return e.Is(DatabaseRecoveringError) || e.Is(DatabaseClosedError); };
  // Rounds each query or write thread finished; the recovery thread waits for some between recoveries.
  constexpr int kWorkers = 4;
  std::array<std::atomic<int>, kWorkers> rounds{};
  auto fewest = [&] {
    int m = rounds[0].load();
    for (const auto& r : rounds) m = std::min(m, r.load());
    return m;
  };
  std::atomic<bool> recovered{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      QueryCondition q;
      q.QueryEmbedding = {1, 0, 0, 1};
      q.TopK = 5;
      q.FilePathPattern = t == 0 ? "/f1" : "";
      while (!stop) {
        auto r = s->Query(q);
        if (!r && !acceptable(r.error())) note(r.error());
        (void)s->GetStorageChunkNum();
        rounds[t]++;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      const std::string p = "/w/g" + std::to_string(i % 7);
      auto r = s->BatchInsert({Chunk("g" + std::to_string(i % 7), p, {0, 1, 0, 0})}, VirtualFile(p, "x"), Record(p));
      if (!r && !acceptable(r.error())) note(r.error());
      rounds[3]++;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 10 && !stop; ++i) {
      s->recoverDatabase(base::Error("test failure"));
      const int seen = fewest();
      Eventually([&] { return stop || fewest() >= seen + 2; });
    }
    recovered = true;
  });
  EXPECT_TRUE(Eventually([&] { return recovered.load(); }));
  ASSERT_TRUE(s->Close());
  // Every thread goes on for a few rounds against the closed store.
  const int atClose = fewest();
  EXPECT_TRUE(Eventually([&] { return fewest() >= atClose + 3; }));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0) << firstUnexpected;
  EXPECT_TRUE(s->Closed());
  EXPECT_FALSE(s->QueryAllStorageRecords());
  EXPECT_GE(Open()->GetStorageFileNum(), 20);
}

class ProbeTest : public remoting::testing::RemoteFixture {
 protected:
  void SetUp() override {
    RemoteFixture::SetUp();
    ::setenv("KEMOR_HOME", home.Path().c_str(), 1);
    config::PersistentCache()->SetPreferredDataNode(config::DataNodeCodebase, {"fake", fake->Endpoint(), 0});
  }
  void TearDown() override {
    CloseAllForTest();
    ::unsetenv("KEMOR_HOME");
    RemoteFixture::TearDown();
  }
  void Answer(kemor::testing::HttpReply reply) {
    fake->server().Route("POST", "/algo/api/v2/service/codebase/embedding_k2", std::move(reply));
  }
  kemor::testing::TempDir home{"kvp"};
};

TEST_F(ProbeTest, DimensionComesFromTheServiceOr512) {
  using kemor::testing::HttpReply;
  Answer(HttpReply::Json({{"message", ""},
                          {"output", {{"embeddings", {{{"embedding", std::vector<float>(8, 0.1f)}, {"textIndex", 0}}}}}}}));
  EXPECT_EQ(GetEmbeddingDim("/w"), 8);
  auto reqs = fake->server().RequestsTo("/algo/api/v2/service/codebase/embedding_k2");
  ASSERT_EQ(reqs.size(), 1u);
  auto probed = NewSqliteVecClient("/w/probe", "v6", "chat", -1);
  ASSERT_TRUE(probed);
  EXPECT_EQ((*probed)->Dim, 8);

  struct Case {
    std::string name;
    HttpReply reply;
  };
  std::vector<Case> cases = {
      {"service fails", HttpReply::Text("down", 503)},
      {"no vector", HttpReply::Json({{"message", ""}, {"output", {{"embeddings", nlohmann::json::array()}}}})},
      {"empty vector", HttpReply::Json({{"message", ""},
                                        {"output", {{"embeddings", {{{"embedding", nlohmann::json::array()},
                                                                     {"textIndex", 0}}}}}}})},
  };
  for (auto& c : cases) {
    Answer(c.reply);
    EXPECT_EQ(GetEmbeddingDim("/w"), 512) << c.name;
  }
  auto fallback = NewSqliteVecClient("/w/other", "v6", "chat", -1);
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->Dim, 512);
  EXPECT_EQ((*fallback)->getFullTableName("chunk_table"), "chunk_table_512");
}

}  // namespace
}  // namespace kemor::storage::vector::testing
