#include "storage/bblotdb/bbolt_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/clock.h"
#include "base/wait_group.h"
#include "support/test_util.h"

namespace kemor::storage::bblotdb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rec {
  std::string name;
  int n = 0;
  bool operator==(const Rec&) const = default;
};
void to_json(nlohmann::json& j, const Rec& r) {
  if (r.name == "unencodable") throw std::runtime_error("cannot encode Rec");
  j = {{"name", r.name}, {"n", r.n}};
}
void from_json(const nlohmann::json& j, Rec& r) {
  j.at("name").get_to(r.name);
  j.at("n").get_to(r.n);
}

class BboltStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open(Options opts = {}) {
    auto s = NewBboltStoreWithRetry(dir_, true, std::move(opts));
    ASSERT_TRUE(s) << s.error().String();
    store_ = *s;
  }
  std::string File() const { return dir_ + "/index.db"; }

  // Runs one statement on the closed store's file, bypassing the store.
  void RawExec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
  }
  int64_t RawInt(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(File().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    int64_t v = -1;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return v;
  }
  // Overwrites one page of the closed store's file with garbage.
  void DamagePage(int64_t page) {
    const int64_t pageSize = RawInt("PRAGMA page_size");
    std::fstream f(File(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * pageSize);
    const std::string junk(static_cast<size_t>(pageSize), '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  testing::TempDir tmp_;
  std::string dir_ = tmp_.File("meta/v7");
  std::shared_ptr<BboltStore> store_;
};

TEST_F(BboltStoreTest, SetThenGetIsServedFromCacheTheSecondTime) {
  int fileReads = 0;
  store_->Close();
  Options opts;
  opts.afterReadHook = [&] { ++fileReads; };
  Open(opts);
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->Set("t", "k", "v1"));
  for (int i = 0; i < 2; ++i) {
    auto v = store_->Get("t", "k");
    ASSERT_TRUE(v) << v.error().String();
    EXPECT_EQ(*v, "v1");
  }
  EXPECT_EQ(fileReads, 1);
  // A write drops the cached value.
  ASSERT_TRUE(store_->Set("t", "k", "v2"));
  EXPECT_EQ(store_->Get("t", "k").value_or(""), "v2");
  EXPECT_EQ(fileReads, 2);
}

TEST_F(BboltStoreTest, MissingTableAndKeyErrors) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->AddTable("t")) << "adding an existing table succeeds";

  struct Case {
    const char* name;
    std::function<base::Status()> op;
    const char* want;
  };
  auto status = [](auto r) -> base::Status { return r ? base::Ok() : base::Status(std::unexpected(r.error())); };
  const std::vector<Case> cases = {
      {"Get", [&] { return status(store_->Get("nope", "k")); }, "bucket nope not found"},
      {"Set", [&] { return store_->Set("nope", "k", "v"); }, "bucket nope not found"},
      {"Delete", [&] { return store_->Delete("nope", "k"); }, "bucket nope not found"},
      {"BatchSet", [&] { return store_->BatchSet("nope", {{"a", "1"}}); }, "bucket nope not found"},
      {"PrefixSearch", [&] { return status(store_->PrefixSearch("nope", "")); }, "bucket nope not found"},
      {"PrefixSearchWithValue", [&] { return status(store_->PrefixSearchWithValue("nope", "")); },
       "bucket nope not found"},
      {"RemoveTable", [&] { return store_->RemoveTable("nope"); }, "bucket not found"},
      {"AddTable empty name", [&] { return store_->AddTable(""); }, "bucket name required"},
      {"Set empty key", [&] { return store_->Set("t", "", "v"); }, "key required"},
      {"Get absent key", [&] { return status(store_->Get("t", "absent")); }, "key not found"},
  };
  for (const auto& c : cases) {
    auto st = c.op();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().String(), c.want) << c.name;
  }
  EXPECT_TRUE(store_->Get("t", "absent").error().Is(storage::KeyNotFound));
  EXPECT_TRUE(store_->Get("nope", "k").error().As<BucketNotFound>());
  EXPECT_FALSE(store_->HasKey("nope", "k"));
  EXPECT_FALSE(store_->HasKey("t", "absent"));
  auto exists = store_->CheckTable("nope");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  EXPECT_TRUE(store_->CheckTable("t").value_or(false));
  EXPECT_TRUE(store_->Delete("t", "absent")) << "deleting an absent key succeeds";
}

TEST_F(BboltStoreTest, TableNamesAreExactBytes) {
  // Names differing only in case, or that would clash in a joined cache key, stay apart.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Demo", "x"}, {"demo", "x"}, {"a:b", "c"}, {"a", "b:c"}, {"sqlite_master", "k"}, {"b1", "k"}};
  for (const auto& [t, k] : rows) {
    ASSERT_TRUE(store_->AddTable(t)) << t;
    ASSERT_TRUE(store_->Set(t, k, t + "|" + k));
  }
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reads the cache
    for (const auto& [t, k] : rows) EXPECT_EQ(store_->Get(t, k).value_or(""), t + "|" + k) << t << " " << k;
  }
}

TEST_F(BboltStoreTest, ExpiryIsAcceptedAndNotApplied) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->SetTTL("t", "one", "1", std::chrono::hours(24 * 10)));
  ASSERT_TRUE(store_->BatchSetTTL("t", {{"two", "2"}}, std::chrono::seconds(1)));
  clock->Advance(std::chrono::hours(24 * 11));
  store_->Close();  // and from the file, not the cache
  Open();
  EXPECT_EQ(store_->Get("t", "one").value_or(""), "1");
  EXPECT_EQ(store_->Get("t", "two").value_or(""), "2");
  base::SetClock(nullptr);
}

TEST_F(BboltStoreTest, PrefixSearchInByteOrder) {
  ASSERT_TRUE(store_->AddTable("t"));
  const std::vector<std::string> keys = {"b",       "a",       "ab",        "abc",     "ab\xff",
                                         "ab\xff\xff", "ac",   "\xc3\xa9",  "z",       std::string("a\0b", 3),
                                         "A",       "ab\x01"};
  std::map<std::string, std::string> kv;
  for (const auto& k : keys) kv[k] = "v:" + k;
  ASSERT_TRUE(store_->BatchSet("t", kv));

  struct Case {
    std::string prefix;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {"A", "a", std::string("a\0b", 3), "ab", "ab\x01", "abc", "ab\xff", "ab\xff\xff", "ac", "b", "z",
            "\xc3\xa9"}},
      {"ab", {"ab", "ab\x01", "abc", "ab\xff", "ab\xff\xff"}},
      {"ab\xff", {"ab\xff", "ab\xff\xff"}},
      {"\xc3", {"\xc3\xa9"}},
      {"abcd", {}},  // a key shorter than the prefix ends nothing in
      {"q", {}},
  };
  for (const auto& c : cases) {
    auto got = store_->PrefixSearch("t", c.prefix);
    ASSERT_TRUE(got) << got.error().String();
    EXPECT_EQ(*got, c.want) << "prefix " << c.prefix;
    auto withValues = store_->PrefixSearchWithValue("t", c.prefix);
    ASSERT_TRUE(withValues);
    std::vector<std::string> valueKeys;
    for (const auto& [k, v] : *withValues) {
      valueKeys.push_back(k);
      EXPECT_EQ(v, "v:" + k);
    }
    EXPECT_EQ(valueKeys, c.want) << "prefix " << c.prefix;
  }
}

TEST_F(BboltStoreTest, LongKeys) {
  ASSERT_TRUE(store_->AddTable("files"));
  std::string path = "/home/dev/project";
  while (path.size() < 5000) path += "/some-rather-long-folder-name";
  const std::string huge(200 * 1024, 'k');
  for (const auto& key : {path + "/a.cpp", path + "/b.cpp", huge}) {
    ASSERT_TRUE(store_->Set("files", key, "hash-" + std::to_string(key.size()))) << key.size();
  }
  EXPECT_EQ(store_->Get("files", path + "/a.cpp").value_or(""), "hash-" + std::to_string(path.size() + 6));
  EXPECT_TRUE(store_->HasKey("files", huge));
  auto under = store_->PrefixSearch("files", path + "/");
  ASSERT_TRUE(under);
  EXPECT_EQ(*under, (std::vector<std::string>{path + "/a.cpp", path + "/b.cpp"}));
}

// Uncached reads one after another on one thread, large then small, with misses and a non-string value
// between: each gets its own value, never the bytes of the read before it.
TEST_F(BboltStoreTest, UncachedReadsInSequenceGetTheirOwnValues) {
  Options opts;
  opts.cacheEntries = 0;
  store_.reset();
  Open(opts);
  ASSERT_TRUE(store_->AddTable("t"));
  const std::string big(3 << 20, 'b');  // more than the reused buffer keeps
  ASSERT_TRUE(store_->Set("t", "big", big));
  ASSERT_TRUE(store_->Set("t", "small", "s"));
  ASSERT_TRUE(store_->Set("t", "empty", ""));
  ASSERT_TRUE(store_->SetValue("t", "number", nlohmann::json(42)));
  const struct {
    const char* key;
    std::optional<std::string> want;  // nullopt: an error
  } reads[] = {{"big", big}, {"small", "s"}, {"absent", std::nullopt}, {"empty", ""},
               {"number", std::nullopt}, {"big", big}, {"small", "s"}};
  for (const auto& r : reads) {
    auto got = store_->Get("t", r.key);
    if (r.want) {
      ASSERT_TRUE(got) << r.key << ": " << got.error().String();
      EXPECT_EQ(*got, *r.want) << r.key;
    } else {
      EXPECT_FALSE(got) << r.key;
    }
  }
  EXPECT_TRUE(store_->Get("t", "absent").error().Is(storage::KeyNotFound));
  EXPECT_EQ(store_->GetValue("t", "number").value_or(nullptr), nlohmann::json(42));
}

TEST_F(BboltStoreTest, TypedValuesRoundTrip) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->SetAs("t", "r1", Rec{"one", 1}));
  Rec out;
  ASSERT_TRUE(store_->GetAs("t", "r1", &out));
  EXPECT_EQ(out, (Rec{"one", 1}));
  ASSERT_TRUE(store_->GetAs("t", "r1", &out)) << "from the cache";
  EXPECT_EQ(out, (Rec{"one", 1}));

  auto bad = store_->SetAs("t", "r2", Rec{"unencodable", 2});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().String(), "cannot encode Rec");
  EXPECT_FALSE(store_->HasKey("t", "r2"));

  // A record is not a string.
  EXPECT_FALSE(store_->Get("t", "r1"));
  auto all = store_->PrefixSearchAs<Rec>("t", "r");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
}

TEST_F(BboltStoreTest, PartialBatchWritesTheRestAndCountsFailures) {
  ASSERT_TRUE(store_->AddTable("t"));
  const std::map<std::string, Rec> values = {
      {"a", {"a", 1}}, {"b", {"unencodable", 2}}, {"c", {"c", 3}}, {"", {"empty key", 4}}};
  auto st = store_->BatchSetAs("t", values);
  ASSERT_FALSE(st);
  const auto* failure = st.error().As<BatchFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->failed, 2u);
  EXPECT_EQ(failure->total, 4u);
  EXPECT_EQ(st.error().String(), "batch set table t: 2 of 4 entries failed");
  Rec out;
  ASSERT_TRUE(store_->GetAs("t", "a", &out));
  EXPECT_EQ(out.n, 1);
  ASSERT_TRUE(store_->GetAs("t", "c", &out));
  EXPECT_EQ(out.n, 3);
  EXPECT_FALSE(store_->HasKey("t", "b"));

  EXPECT_TRUE(store_->BatchSet("t", {})) << "an empty batch on an existing table";
}

TEST_F(BboltStoreTest, DeleteRemoveTableAndClearDropCachedValues) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->AddTable("u"));
  ASSERT_TRUE(store_->BatchSet("t", {{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(store_->Set("u", "x", "9"));
  auto warm = [&] {
    for (const auto& [t, k] : std::vector<std::pair<std::string, std::string>>{{"t", "a"}, {"t", "b"}, {"u", "x"}}) {
      (void)store_->Get(t, k);
    }
  };

  warm();
  ASSERT_TRUE(store_->Delete("t", "a"));
  EXPECT_TRUE(store_->Get("t", "a").error().Is(storage::KeyNotFound));

  warm();
  ASSERT_TRUE(store_->RemoveTable("t"));
  auto gone = store_->Get("t", "b");
  ASSERT_FALSE(gone) << "a removed table serves nothing from the cache";
  EXPECT_EQ(gone.error().String(), "bucket t not found");
  EXPECT_FALSE(store_->HasKey("t", "b"));
  EXPECT_EQ(store_->Get("u", "x").value_or(""), "9") << "other tables keep their entries";

  warm();
  ASSERT_TRUE(store_->Clear());
  EXPECT_TRUE(store_->Get("u", "x").error().Is(storage::KeyNotFound));
  EXPECT_TRUE(store_->CheckTable("u").value_or(false)) << "tables stay";
  ASSERT_TRUE(store_->Set("u", "y", "after"));
  EXPECT_EQ(store_->Get("u", "y").value_or(""), "after");
}

// Connections remember bucket ids; a table removed (and added again under a new id) must not be served
// from the old one. No value cache, so every call reaches the file.
TEST_F(BboltStoreTest, RemovedAndReaddedTableIsFoundAnewByEveryConnection) {
  store_.reset();
  Options opts;
  opts.cacheEntries = 0;
  Open(opts);
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->Set("t", "a", "old"));
  ASSERT_EQ(store_->Get("t", "a").value_or(""), "old");
  ASSERT_TRUE(store_->HasKey("t", "a"));

  ASSERT_TRUE(store_->RemoveTable("t"));
  struct Case {
    const char* name;
    std::function<base::Status()> call;
  };
  const Case gone[] = {
      {"Get", [&]() -> base::Status {
         auto r = store_->Get("t", "a");
         return r ? base::Ok() : base::Status(std::unexpected(r.error()));
       }},
      {"Set", [&] { return store_->Set("t", "a", "x"); }},
      {"Delete", [&] { return store_->Delete("t", "a"); }},
  };
  for (const auto& c : gone) {
    auto st = c.call();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().String(), "bucket t not found") << c.name;
  }
  EXPECT_FALSE(store_->HasKey("t", "a"));

  ASSERT_TRUE(store_->AddTable("t"));
  EXPECT_TRUE(store_->Get("t", "a").error().Is(storage::KeyNotFound)) << "the new table starts empty";
  EXPECT_FALSE(store_->HasKey("t", "a"));
  ASSERT_TRUE(store_->Set("t", "a", "new"));
  EXPECT_EQ(store_->Get("t", "a").value_or(""), "new");
  ASSERT_TRUE(store_->Delete("t", "a"));
  EXPECT_FALSE(store_->HasKey("t", "a"));
  ASSERT_TRUE(store_->BatchSet("t", {{"b", "2"}}));
  EXPECT_EQ(store_->Get("t", "b").value_or(""), "2");
}

TEST_F(BboltStoreTest, CountIsBytesOfTheFile) {
  const int64_t fresh = store_->Count();
  EXPECT_GT(fresh, 0);
  ASSERT_TRUE(store_->AddTable("t"));
  std::map<std::string, std::string> kv;
  for (int i = 0; i < 500; ++i) kv["key" + std::to_string(i)] = std::string(200, 'x');
  ASSERT_TRUE(store_->BatchSet("t", kv));
  EXPECT_GT(store_->Count(), fresh);
  EXPECT_EQ(store_->Count() % 512, 0);
}

TEST_F(BboltStoreTest, OperationsAfterCloseFailWithDbNil) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->Set("t", "k", "v"));
  store_->Close();
  store_->Close();
  EXPECT_TRUE(store_->Set("t", "k", "v").error().Is(ErrDbNil));
  EXPECT_TRUE(store_->Get("t", "other").error().Is(ErrDbNil));
  EXPECT_TRUE(store_->RemoveTable("t").error().Is(ErrDbNil));
  EXPECT_TRUE(store_->CheckTable("t").error().Is(ErrDbNil));
  EXPECT_TRUE(store_->PrefixSearch("t", "").error().Is(ErrDbNil));
  EXPECT_FALSE(store_->HasKey("t", "k"));
  EXPECT_EQ(store_->Count(), 0);
}

TEST_F(BboltStoreTest, OpeningCreatesTheFolderPrivately) {
  const std::string deep = tmp_.File("x/y/z");
  auto s = NewBboltStoreWithRetry(deep, false);
  ASSERT_TRUE(s) << s.error().String();
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  ASSERT_EQ(::stat(tmp_.File("x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_TRUE(fs::exists(deep + "/index.db"));
  EXPECT_EQ((*s)->databaseFilePath(), deep + "/index.db");
}

TEST_F(BboltStoreTest, DamagedFileIsRebuiltAtOpen) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"not a database", [&] { std::ofstream(File(), std::ios::trunc) << std::string(8192, 'g'); }},
      {"damaged catalogue", [&] { DamagePage(RawInt("SELECT rootpage FROM sqlite_schema WHERE name='kv_buckets'")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->AddTable("t"));
    ASSERT_TRUE(store_->Set("t", "k", "v"));
    store_->Close();
    c.damage();
    Open();
    EXPECT_FALSE(store_->CheckTable("t").value_or(true)) << "a new, empty file";
    ASSERT_TRUE(store_->AddTable("t"));
    ASSERT_TRUE(store_->Set("t", "k", "again"));
    EXPECT_EQ(store_->Get("t", "k").value_or(""), "again");
  }
}

TEST_F(BboltStoreTest, DamageFoundDuringAReadIsAnErrorAndRebuildsTheFile) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->AddTable("u"));
  ASSERT_TRUE(store_->Set("t", "k", "v"));
  ASSERT_TRUE(store_->Set("u", "x", "cached"));
  store_->Close();
  const int64_t tid = RawInt("SELECT id FROM kv_buckets WHERE name = CAST('t' AS BLOB)");
  DamagePage(RawInt(fmt::format("SELECT rootpage FROM sqlite_schema WHERE name='b{}'", tid)));
  Open();
  ASSERT_EQ(store_->Get("u", "x").value_or(""), "cached");  // cache it

  auto r = store_->Get("t", "k");
  ASSERT_FALSE(r) << "damage is an error, not an empty success";
  EXPECT_NE(r.error().String().find("malformed"), std::string::npos) << r.error().String();

  // The store now runs on a new, empty file; nothing of the old one is served, not even from the cache.
  EXPECT_FALSE(store_->CheckTable("u").value_or(true));
  EXPECT_FALSE(store_->Get("u", "x"));
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->Set("t", "k", "fresh"));
  EXPECT_EQ(store_->Get("t", "k").value_or(""), "fresh");
}

TEST_F(BboltStoreTest, UndecodableValueIsAnErrorAndKeepsTheFile) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->BatchSet("t", {{"good", "1"}, {"bad", "2"}}));
  store_->Close();
  RawExec("UPDATE b1 SET v = x'05ffff' WHERE k = CAST('bad' AS BLOB)");
  Open();
  EXPECT_FALSE(store_->Get("t", "bad"));
  auto all = store_->PrefixSearchWithValue("t", "");
  ASSERT_TRUE(all) << "a value that does not decode is left out";
  EXPECT_EQ(*all, (std::map<std::string, std::string>{{"good", "1"}}));
  EXPECT_EQ(store_->Get("t", "good").value_or(""), "1") << "the file was kept";
}

TEST_F(BboltStoreTest, LockHeldElsewhereFailsWithTimeoutAndKeepsTheFile) {
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->Set("t", "k", "kept"));
  store_->Close();
  store_.reset();

  const int fd = ::open(File().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Options opts;
  opts.lockTimeout = 50ms;
  auto s = NewBboltStoreWithRetry(dir_, true, opts);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::ErrTimeout)) << s.error().String();
  EXPECT_EQ(s.error().String(), "timeout");
  ::close(fd);

  Open();
  EXPECT_EQ(store_->Get("t", "k").value_or(""), "kept");
}

TEST_F(BboltStoreTest, SecondStoreOnTheSameFileWaitsForTheLock) {
  Options opts;
  opts.lockTimeout = 30ms;
  auto second = NewBboltStoreWithRetry(dir_, false, opts);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(base::ErrTimeout));
  ASSERT_TRUE(store_->AddTable("t")) << "the first store is untouched";
}

TEST_F(BboltStoreTest, ReadRacingAWriteDoesNotCacheTheOldValue) {
  store_->Close();
  std::shared_ptr<BboltStore>* self = &store_;
  bool once = true;
  Options opts;
  opts.afterReadHook = [&] {
    if (!once) return;
    once = false;
    ASSERT_TRUE((*self)->Set("t", "k", "new"));  // lands between the read and the cache fill
  };
  Open(opts);
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->Set("t", "k", "old"));
  EXPECT_EQ(store_->Get("t", "k").value_or(""), "old");
  EXPECT_EQ(store_->Get("t", "k").value_or(""), "new");
}

TEST_F(BboltStoreTest, CacheKeepsTheMostRecentlyUsed) {
  store_->Close();
  int fileReads = 0;
  Options opts;
  opts.cacheEntries = 2;
  opts.afterReadHook = [&] { ++fileReads; };
  Open(opts);
  ASSERT_TRUE(store_->AddTable("t"));
  ASSERT_TRUE(store_->BatchSet("t", {{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  for (const char* k : {"a", "b", "a", "c", "a", "b"}) ASSERT_TRUE(store_->Get("t", k));
  // a, b read; a hit; c read (b out); a hit; b read again.
  EXPECT_EQ(fileReads, 4);
}

TEST_F(BboltStoreTest, ConcurrentBatchedWritesAndReads) {
  ASSERT_TRUE(store_->AddTable("t"));
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> readFailures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        std::map<std::string, std::string> kv;
        for (int i = 0; i < 5; ++i) kv[fmt::format("w{}/r{}/{}", w, r, i)] = fmt::format("{}-{}-{}", w, r, i);
        if (!store_->BatchSet("t", kv)) readFailures++;
        auto v = store_->Get("t", fmt::format("w{}/r{}/3", w, r));
        if (!v || *v != fmt::format("{}-{}-3", w, r)) readFailures++;
        if (r % 10 == 0) {
          auto keys = store_->PrefixSearch("t", fmt::format("w{}/", w));
          if (!keys || keys->size() < static_cast<size_t>(5 * (r + 1))) readFailures++;
        }
        if (r % 7 == 0 && !store_->Set("t", fmt::format("single{}", w), std::to_string(r))) readFailures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(readFailures.load(), 0);
  auto all = store_->PrefixSearch("t", "w");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<size_t>(kThreads * kRounds * 5));
  store_->Close();
  Open();
  EXPECT_EQ(store_->PrefixSearch("t", "w").value_or(std::vector<std::string>{}).size(),
            static_cast<size_t>(kThreads * kRounds * 5));
}

TEST_F(BboltStoreTest, CloseWaitsForOperationsInFlight) {
  ASSERT_TRUE(store_->AddTable("t"));
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  // Close comes once every thread is under way (a few rounds done, or ended early).
  base::WaitGroup underway;
  underway.Add(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      bool counted = false;
      auto count = [&] {
        if (!counted) underway.Done();
        counted = true;
      };
      for (int n = 0; !stop; ++n) {
        if (n == 3) count();
        auto st = store_->BatchSet("t", {{fmt::format("{}-{}", i, n), "v"}});
        if (!st && !st.error().Is(ErrDbNil)) unexpected++;
        auto g = store_->Get("t", fmt::format("{}-{}", i, n));
        if (!g && !g.error().Is(ErrDbNil)) unexpected++;
        if (!st) break;
      }
      count();
    });
  }
  underway.Wait();
  store_->Close();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace kemor::storage::bblotdb
