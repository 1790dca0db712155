#include "storage/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "codebase-git/commit/commit_store.h"
#include "codebase-graph/graph/graph_store.h"
#include "support/test_util.h"

namespace kemor::storage {
namespace {

using codebase_graph::graph::GraphStore;

struct Rec {
  std::string name;
  std::vector<int> values;
  bool operator==(const Rec&) const = default;
};
void to_json(nlohmann::json& j, const Rec& r) { j = {{"name", r.name}, {"values", r.values}}; }
void from_json(const nlohmann::json& j, Rec& r) {
  j.at("name").get_to(r.name);
  j.at("values").get_to(r.values);
}

TEST(Codec, RoundTripWithAndWithoutCompression) {
  const Rec in{"x", {1, 2, 3}};
  for (bool compress : {false, true}) {
    auto bytes = EncodeData(in, compress);
    ASSERT_TRUE(bytes);
    Rec out;
    ASSERT_TRUE(DecodeData(*bytes, &out, compress));
    EXPECT_EQ(out, in);
  }
  auto plain = EncodeData(in, false);
  Rec out;
  EXPECT_FALSE(DecodeData(*plain, &out, true));  // the flag is not in the bytes
}

TEST(Codec, DamagedCompressedBytesFailWithoutTrustingTheirLengthHeader) {
  // A varint length header claiming about 4 GiB followed by junk.
  const std::string damaged("\xff\xff\xff\xff\x0f\x01\x02", 7);
  auto decoded = DecodeJson(damaged, true);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().String(), "snappy: corrupt input");
}

// Damage behind a believable length header: cut short, a copy reaching before the start, a length that
// does not match the elements, nothing at all. Both decoders refuse each without reading past the bytes.
TEST(Codec, DamagedCompressedBodiesFail) {
  auto good = EncodeJson(nlohmann::json(std::string(300, 'a') + "tail"), true);
  ASSERT_TRUE(good);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut short", good->substr(0, good->size() - 3)},
      {"copy before the start", std::string("\x08\x0a\x20\x00", 4)},
      {"length larger than the elements", std::string("\x10\x0c" "abcd", 6)},
      {"length smaller than the elements", std::string("\x02\x0c" "abcd", 6)},
      {"empty", std::string()},
  };
  for (const auto& [name, bytes] : cases) {
    auto value = DecodeJson(bytes, true);
    ASSERT_FALSE(value) << name;
    EXPECT_EQ(value.error().String(), "snappy: corrupt input") << name;
    auto text = DecodeJsonString(bytes, true);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().String(), "snappy: corrupt input") << name;
  }
}

// A string value decodes straight from its bytes, at every width of the CBOR length; anything else is
// left to the JSON decoder.
TEST(Codec, StringValuesDecodeWithoutAJsonValue) {
  for (bool compress : {false, true}) {
    for (size_t n : {0u, 5u, 23u, 24u, 255u, 256u, 70000u}) {
      const std::string text(n, 'q');
      auto bytes = EncodeJson(nlohmann::json(text), compress);
      ASSERT_TRUE(bytes);
      auto got = DecodeJsonString(*bytes, compress);
      ASSERT_TRUE(got) << n;
      ASSERT_TRUE(got->has_value()) << n;
      EXPECT_EQ(**got, text) << n;
    }
    for (const auto& other : {nlohmann::json(7), nlohmann::json::object({{"a", "b"}}), nlohmann::json::array({"s"}),
                              nlohmann::json(nullptr)}) {
      auto bytes = EncodeJson(other, compress);
      ASSERT_TRUE(bytes);
      auto got = DecodeJsonString(*bytes, compress);
      ASSERT_TRUE(got) << other.dump();
      EXPECT_FALSE(got->has_value()) << other.dump();
    }
  }
  // a string with bytes after it, a length past the end, a chunked string: not read as a string
  for (const std::string& raw : {std::string("\x61xy", 3), std::string("\x78\x05" "ab", 4), std::string("\x7f\x61x\xff", 4)}) {
    auto got = DecodeJsonString(raw, false);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
  }
  auto damaged = DecodeJsonString(std::string("\xff\xff\xff\xff\x0f\x01\x02", 7), true);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().String(), "snappy: corrupt input");
}

TEST(Naming, TablesAndFolders) {
  setenv("KEMOR_HOME", "/h", 1);
  EXPECT_EQ(GetTableName("/home/dev/demo", "java", "meta_table"), "caa990f2469364441262014be4057c2a_demo|java|meta_table");
  EXPECT_EQ(GetCommonTableName("/home/dev/demo", "t"), "caa990f2469364441262014be4057c2a_demo|common|t");
  EXPECT_EQ(GetGraphDbStoragePath("/home/dev/demo"),
            "/h/index/graph/v3/demo_c6604f1ed37b2f8d96e8e55765a4a09cbc48bd090f4d5eae9b7959006114510f/graph.db");
  EXPECT_THAT(GetBeforeDbStoragePaths("/home/dev/demo"),
              ::testing::ElementsAre("/h/index/graph/v1/demo_c6604f1ed37b2f8d96e8e55765a4a09cbc48bd090f4d5eae9b7959006114510f",
                                     "/h/index/graph/v2/demo_c6604f1ed37b2f8d96e8e55765a4a09cbc48bd090f4d5eae9b7959006114510f"));
  // A trailing separator keeps the base name but changes the digest.
  const auto a = GetTableName("/home/dev/demo", "go", "t"), b = GetTableName("/home/dev/demo/", "go", "t");
  EXPECT_NE(a, b);
  EXPECT_EQ(b.substr(32), "_demo|go|t");
  unsetenv("KEMOR_HOME");
}

class CountingStore : public GraphStore {
 public:
  explicit CountingStore(bool ok) : ok_(ok) {}
  base::Status Init() override { return ok_ ? base::Ok() : base::Fail("init failed"); }

 private:
  bool ok_;
};

class Pools : public ::testing::Test {
 protected:
  void TearDown() override {
    SetStoreFactories(nullptr, nullptr);
    SetStoreWait(std::chrono::seconds(3));
  }
};

TEST_F(Pools, ConcurrentCallersShareOneStore) {
  std::atomic<int> made{0};
  SetStoreFactories(
      [&](const std::string&) -> base::Result<std::shared_ptr<GraphStore>> {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::shared_ptr<GraphStore>(std::make_shared<CountingStore>(true));
      },
      nullptr);
  auto f1 = std::async(std::launch::async, [] { return GetGraphStore("/ws/shared"); });
  auto f2 = std::async(std::launch::async, [] { return GetGraphStore("/ws/shared"); });
  auto s1 = f1.get(), s2 = f2.get();
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(GetGraphStore("/ws/shared"), s1);
}

TEST_F(Pools, FailedCreationOrInitIsNotPooledAndIsRetried) {
  struct Case {
    const char* path;
    bool createFails;
  };
  for (const Case& c : {Case{"/ws/create-fails", true}, Case{"/ws/init-fails", false}}) {
    SCOPED_TRACE(c.path);
    int attempts = 0;
    SetStoreFactories(
        [&](const std::string&) -> base::Result<std::shared_ptr<GraphStore>> {
          ++attempts;
          if (attempts == 1 && c.createFails) return base::Fail("cannot open");
          return std::shared_ptr<GraphStore>(std::make_shared<CountingStore>(attempts > 1));
        },
        nullptr);
    EXPECT_EQ(GetGraphStore(c.path), nullptr);
    auto second = GetGraphStore(c.path);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(attempts, 2);
  }
}

TEST_F(Pools, SlowCreationGivesNoneThenTheFinishedStore) {
  SetStoreWait(std::chrono::milliseconds(20));
  std::promise<void> release;
  auto gate = release.get_future().share();
  SetStoreFactories(
      [gate](const std::string&) -> base::Result<std::shared_ptr<GraphStore>> {
        gate.wait();
        return std::shared_ptr<GraphStore>(std::make_shared<CountingStore>(true));
      },
      nullptr);
  EXPECT_EQ(GetGraphStore("/ws/slow"), nullptr);
  release.set_value();
  std::shared_ptr<GraphStore> later;
  for (int i = 0; i < 200 && !later; ++i) later = GetGraphStore("/ws/slow");
  EXPECT_NE(later, nullptr);
}

TEST_F(Pools, DefaultStoresAreFilesUnderTheHome) {
  kemor::testing::TempDir tmp("kpool");
  std::string home = tmp.Path().string();
  setenv("KEMOR_HOME", home.c_str(), 1);
  EXPECT_NE(GetGraphStore("/ws/real"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(GetGraphDbStoragePath("/ws/real")));
  EXPECT_NE(GetGitStore("/ws/real"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(StorageDir("git", "v1", "/ws/real")) / "commit_store.db"));
  unsetenv("KEMOR_HOME");
}

}  // namespace
}  // namespace kemor::storage
