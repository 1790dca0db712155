#include "storage/factory/factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_util.h"

namespace kemor::storage::factory {
namespace {

namespace fs = std::filesystem;

TEST(Factory, StoragePath) {
  struct Case {
    const char* type;
    bool test;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"bblotdb", false, "/w/index/meta/v7"},
      {"bblotdb", true, "/w/index/meta_test/v7"},
      {"sqlite", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStoragePath("/w", c.type, c.test), c.want) << c.type << " " << c.test;
}

TEST(Factory, OtherStoreTypesHaveNoPath) {
  testing::TempDir tmp;
  auto s = NewKvStore(tmp.Path().string(), "leveldb", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().String(), "invalid store path");
}

TEST(Factory, OpeningRemovesOlderVersionFoldersOnly) {
  testing::TempDir tmp;
  const std::string work = tmp.Path().string();
  tmp.Write("index/meta/v6/index.db", "old");
  tmp.Write("index/meta/v5/nested/x", "old");
  tmp.Write("index/meta/v7/keep.txt", "current");
  tmp.Write("index/meta/note.txt", "plain file");
  tmp.Write("index/meta_test/v6/index.db", "other switch");

  auto s = NewKvStore(work, StoreTypeBblotdb, false);
  ASSERT_TRUE(s) << s.error().String();
  EXPECT_FALSE(fs::exists(tmp.Path() / "index/meta/v6"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "index/meta/v5"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "index/meta/v7/keep.txt"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "index/meta/v7/index.db"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "index/meta/note.txt"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "index/meta_test/v6")) << "the test form is a folder of its own";

  ASSERT_TRUE((*s)->AddTable("t"));
  ASSERT_TRUE((*s)->Set("t", "k", "v"));
  EXPECT_EQ((*s)->Get("t", "k").value_or(""), "v");
}

TEST(Factory, FirstStartWithoutIndexFolder) {
  testing::TempDir tmp;
  auto s = NewKvStore(tmp.File("fresh-home"), StoreTypeBblotdb, true);
  ASSERT_TRUE(s) << s.error().String();
  EXPECT_TRUE(fs::exists(tmp.Path() / "fresh-home/index/meta_test/v7/index.db"));
}

TEST(Factory, ModuleStartSetsTheInstanceAndStopClosesIt) {
  testing::TempDir tmp;
  ASSERT_TRUE(StartKvStore(tmp.Path().string()));
  auto inst = KvStoreInst();
  ASSERT_NE(inst, nullptr);
  ASSERT_TRUE(inst->AddTable("t"));
  StopKvStore();
  EXPECT_EQ(KvStoreInst(), nullptr);
  EXPECT_FALSE(inst->AddTable("u")) << "closed";

  // A home whose index folder is a plain file cannot hold the store.
  testing::TempDir bad;
  bad.Write("index", "not a folder");
  EXPECT_FALSE(StartKvStore(bad.Path().string()));
  EXPECT_EQ(KvStoreInst(), nullptr);
}

}  // namespace
}  // namespace kemor::storage::factory
