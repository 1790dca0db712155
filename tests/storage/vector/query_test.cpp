// Nearest-neighbour queries: filters, scores, read-back and the removal of unreadable files.
#include <filesystem>
#include <set>

#include "storage/vector/vector_fixture.h"

namespace kemor::storage::vector::testing {
namespace {

namespace fs = std::filesystem;

class QueryTest : public VectorFixture {
 protected:
  void SetUp() override {
    VectorFixture::SetUp();
    store = Open();
    ASSERT_TRUE(store);
    a = WriteFile("src/a.go", 10);
    b = WriteFile("src/util_x/b.go", 10);
    c = WriteFile("lib/uTILxy/c.go", 10);
    // Distances from (0,0,0,0): chunk i of a file lies at i + offset along the first axis.
    Insert(a, "a", 0.0f);
    Insert(b, "b", 0.5f);
    Insert(c, "c", 0.25f);
  }
  void Insert(const std::string& path, const std::string& prefix, float offset) {
    std::vector<StorageChunk> chunks;
    for (uint32_t i = 0; i < 4; ++i) {
      chunks.push_back(Chunk(prefix + std::to_string(i), path, {offset + static_cast<float>(i), 0, 0, 0}, i * 2, i * 2 + 1));
    }
    ASSERT_TRUE(store->BatchInsert(chunks, VirtualFile(path), std::nullopt));
  }
  static QueryCondition Cond(int topK, std::string exact = "", std::string pattern = "", double threshold = 0) {
    QueryCondition q;
    q.QueryEmbedding = {0, 0, 0, 0};
    q.TopK = topK;
    q.ExactFilePath = std::move(exact);
    q.FilePathPattern = std::move(pattern);
    q.ScoreThreshold = threshold;
    return q;
  }
  static std::vector<std::string> Ids(const SqliteVecRetrieveResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.Chunks) out.push_back(c.ChunkId);
    return out;
  }
  std::shared_ptr<SqliteVecClient> store;
  std::string a, b, c;
};

TEST_F(QueryTest, ReturnsAtMostTopKNearestWithTheirText) {
  auto r = store->Query(Cond(3));
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"a0", "c0", "b0"}));
  EXPECT_DOUBLE_EQ(r->Chunks[0].Score, 1.0);
  EXPECT_GT(r->Chunks[1].Score, r->Chunks[2].Score);
  EXPECT_EQ(r->Chunks[0].Content, "src/a.go line 0\nsrc/a.go line 1");
  EXPECT_EQ(r->Chunks[2].FilePath, b);
  EXPECT_EQ(r->Chunks[2].StartLine, 0u);
  EXPECT_EQ(r->Chunks[2].EndLine, 1u);
  EXPECT_TRUE(r->Chunks[0].Embedding.empty());

  for (int topK : {0, -3, 101}) {
    auto all = store->Query(Cond(topK));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->Chunks.size(), 12u) << topK;  // every chunk, at most 100
  }
}

TEST_F(QueryTest, ScoresAreNormalisedAndThresholded) {
  auto all = store->Query(Cond(100));
  ASSERT_TRUE(all);
  EXPECT_DOUBLE_EQ(all->Chunks.front().Score, 1.0);
  EXPECT_DOUBLE_EQ(all->Chunks.back().Score, 0.0);
  auto kept = store->Query(Cond(100, "", "", 0.5));
  ASSERT_TRUE(kept);
  ASSERT_FALSE(kept->Chunks.empty());
  EXPECT_LT(kept->Chunks.size(), all->Chunks.size());
  for (const auto& c : kept->Chunks) EXPECT_GE(c.Score, 0.5);

  auto one = store->Query(Cond(1, a));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->Chunks.size(), 1u);
  EXPECT_DOUBLE_EQ(one->Chunks[0].Score, 1.0);
}

TEST_F(QueryTest, FiltersByExactPathOrEscapedPattern) {
  struct Case {
    std::string name, exact, pattern;
    std::set<std::string> files;
  };
  const std::vector<Case> cases = {
      {"exact path, blanks trimmed", "  " + a + " ", "", {a}},
      {"exact wins over pattern", a, "lib", {a}},
      {"pattern contains", "", "/src/", {a, b}},
      {"underscore is literal", "", "util_x", {b}},
      {"letters match in either case", "", "UTIL", {b, c}},
      {"percent is literal", "", "%", {}},
      {"no match", "", "nothing", {}},
  };
  for (const auto& k : cases) {
    auto r = store->Query(Cond(100, k.exact, k.pattern));
    ASSERT_TRUE(r) << k.name << ": " << r.error().String();
    std::set<std::string> files;
    for (const auto& ch : r->Chunks) files.insert(ch.FilePath);
    EXPECT_EQ(files, k.files) << k.name;
  }
}

TEST_F(QueryTest, RefusesOtherDimensionsAndAnswersEmptyStores) {
  QueryCondition q = Cond(5);
  q.QueryEmbedding = {1, 2, 3};
  auto bad = store->Query(q);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().String(), "vector dimension mismatch");

  auto other = Open("wiki");
  auto empty = other->Query(Cond(5));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Chunks.empty());
}

TEST_F(QueryTest, UnreadableFilesAreSkippedAndDeletedInTheBackground) {
  fs::remove(a);
  // b is shortened: only its first chunk's lines remain.
  WriteFile("src/util_x/b.go", 2);
  auto r = store->Query(Cond(3));
  ASSERT_TRUE(r) << r.error().String();
  EXPECT_EQ(Ids(*r), (std::vector<std::string>{"c0", "b0", "c1"}));
  ASSERT_TRUE(Eventually([&] { return store->GetStorageChunkNum() == 4; }));
  std::set<std::string> files;
  auto recs = store->QueryAllStorageRecords();
  ASSERT_TRUE(recs);
  for (const auto& rec : *recs) files.insert(rec.FilePath);
  EXPECT_EQ(files, (std::set<std::string>{c}));
}

TEST_F(VectorFixture, WikiChunksReadThePageTheirPathNames) {
  SetWikiItemSource([](const std::string& id) -> base::Result<std::optional<std::string>> {
    if (id == "abc") return std::optional<std::string>("l0\nl1\nl2");
    if (id == "broken") return base::Fail("db gone");
    return std::optional<std::string>();
  });
  auto page = ReadContent("abc.md", 1, 9, "wiki");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, "l1\nl2");
  EXPECT_EQ(*ReadContent("abc", 0, 0, "wiki"), "l0");
  EXPECT_EQ(ReadContent("abc.md", 3, 4, "wiki").error().String(), "start line 3 exceeds total lines 3");
  EXPECT_EQ(ReadContent("zzz.md", 0, 1, "wiki").error().String(), "wiki item not found with id zzz.md");
  EXPECT_EQ(ReadContent("broken", 0, 1, "wiki").error().String(), "failed to get wiki item by id broken: db gone");

  auto wiki = Open("wiki");
  ASSERT_TRUE(wiki->BatchInsert({Chunk("w1", "abc.md", {1, 0, 0, 0}, 1, 2), Chunk("w2", "abc.md", {2, 0, 0, 0}, 3, 3)},
                                VirtualFile("abc.md", "x"), Record("abc.md")));
  QueryCondition q;
  q.QueryEmbedding = {0, 0, 0, 0};
  q.TopK = 5;
  auto r = wiki->Query(q);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Chunks.size(), 1u);  // w2 starts past the page's end
  EXPECT_EQ(r->Chunks[0].Content, "l1\nl2");
}

}  // namespace
}  // namespace kemor::storage::vector::testing
