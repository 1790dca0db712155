// Store files, tables, writes, queries, statistics and change checks.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "definition/records.h"
#include "storage/vector/vector_fixture.h"

namespace kemor::storage::vector::testing {
namespace {

namespace fs = std::filesystem;

// Names of the tables and indexes of a file, read without the vector extension.
std::set<std::string> ObjectNames(const std::string& path) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%'",
                     -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

bool HasSet(const std::set<std::string>& names, int dim) {
  for (const char* n : {"chunk_table_", "chunk_file_path_index_", "embedding_table_", "index_record_"}) {
    if (!names.count(n + std::to_string(dim))) return false;
  }
  return true;
}

using StoreTest = VectorFixture;

TEST_F(StoreTest, FileLocationFollowsWorkspaceAndKind) {
  const std::string id = definition::GetWorkspaceId("/home/u/proj");
  const std::string base = (home.Path() / "index" / "vector" / "v6").string();
  EXPECT_EQ(GetSqliteVecDbPath("/home/u/proj", "v6", "wiki"), base + "/proj_" + id + "_wiki/wiki.db");
  EXPECT_EQ(GetSqliteVecDbPath("/home/u/proj", "v6", "chat"), base + "/proj_" + id + "/chat.db");
  EXPECT_EQ(GetSqliteVecDbPath("/home/u/proj", "v6", "completion"), base + "/proj_" + id + "/completion.db");
  EXPECT_TRUE(fs::is_directory(base + "/proj_" + id + "_wiki"));

  auto chat = Open("chat");
  auto wiki = Open("wiki");
  ASSERT_TRUE(chat && wiki);
  EXPECT_EQ(chat->DatabasePath, GetSqliteVecDbPath(workspace, "v6", "chat"));
  ASSERT_TRUE(fs::exists(chat->DatabasePath));
  ASSERT_TRUE(fs::exists(wiki->DatabasePath));
  EXPECT_TRUE(HasSet(ObjectNames(chat->DatabasePath), kDim));
  EXPECT_TRUE(HasSet(ObjectNames(wiki->DatabasePath), kDim));
  EXPECT_EQ(chat->GetStorageFileNum(), 0);
  EXPECT_EQ(chat->GetStorageChunkNum(), 0);
  EXPECT_TRUE(chat->QueryAllStorageRecords()->empty());

  auto empty = NewSqliteVecClient("", "v6", "chat", kDim);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().String(), "[codebase]-[storage] workspace path cannot be empty");
}

TEST_F(StoreTest, ClientKeyIncludesDimension) {
  auto a = Open("chat", kDim);
  auto again = Open("chat", kDim);
  EXPECT_EQ(a.get(), again.get());
  auto any = Open("chat", -1);  // an open store of this workspace and kind serves "whatever the service says"
  EXPECT_EQ(a.get(), any.get());

  ASSERT_TRUE(a->BatchInsert({Chunk("c1", "/w/a", {1, 0, 0, 0})}, VirtualFile("/w/a", "x"), Record("/w/a")));
  auto b = Open("chat", 8);
  ASSERT_TRUE(b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b->Dim, 8);
  auto names = ObjectNames(a->DatabasePath);
  EXPECT_TRUE(HasSet(names, kDim));
  EXPECT_TRUE(HasSet(names, 8));
  EXPECT_EQ(a->GetStorageChunkNum(), 1);  // the first set is untouched
  EXPECT_EQ(b->GetStorageChunkNum(), 0);
}

TEST_F(StoreTest, BatchInsertRefusesBadInputAndWritesNothing) {
  auto s = Open();
  auto none = s->BatchInsert({}, VirtualFile("/w/a", "x"), std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "chunks is empty");

  auto mismatch = s->BatchInsert({Chunk("c1", "/w/a", {1, 2, 3, 4}), Chunk("c2", "/w/a", {1, 2, 3})},
                                 VirtualFile("/w/a", "x"), std::nullopt);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().String(), "embedding dimension mismatch");
  auto absent = s->BatchInsert({Chunk("c1", "/w/a", {})}, VirtualFile("/w/a", "x"), std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(s->GetStorageChunkNum(), 0);
  EXPECT_EQ(s->GetStorageFileNum(), 0);
  EXPECT_FALSE(*s->QueryEmbedding("c1"));

  // A file whose bytes cannot be read leaves nothing behind either.
  auto unreadable = s->BatchInsert({Chunk("c1", "/w/a", {1, 2, 3, 4})}, VirtualFile(ws.File("missing")), std::nullopt);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(s->GetStorageChunkNum(), 0);
}

TEST_F(StoreTest, BatchInsertWritesChunksVectorsAndRecord) {
  auto s = Open();
  const std::string path = WriteFile("a.go", 3);
  ASSERT_TRUE(s->BatchInsert({Chunk("c1", path, {1, 0, 0, 0}, 0, 1), Chunk("c2", path, {0, 1, 0, 0}, 2, 2)},
                             VirtualFile(path), std::nullopt));
  auto recs = s->QueryAllStorageRecords();
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 1u);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ((*recs)[0].FilePath, path);
  EXPECT_EQ((*recs)[0].Identifier, definition::GetFileId(bytes));
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs((*recs)[0].RecordTime - now), 5);

  // A stored chunk id replaces its vector and its row.
  ASSERT_TRUE(s->BatchInsert({Chunk("c1", path, {0, 0, 0, 1}, 1, 2)}, VirtualFile(path), std::nullopt));
  EXPECT_EQ(s->GetStorageChunkNum(), 2);
  auto e = s->QueryEmbedding("c1");
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((*e)->Embedding, (std::vector<float>{0, 0, 0, 1}));
  EXPECT_TRUE((*e)->FilePath.empty());
  auto chunks = s->GetStorageFileChunks(path);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  for (const auto& c : *chunks) {
    if (c.ChunkId == "c1") {
      EXPECT_EQ(c.Content, "a.go line 1\na.go line 2");
    }
  }

  auto empty = s->QueryEmbedding("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().String(), "chunkId is empty");
  auto missing = s->QueryEmbedding("nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(s->GetStorageFileChunks("")->empty());
}

TEST_F(StoreTest, DeleteMatchesFilesExactlyAndFoldersByPrefix) {
  auto s = Open();
  const std::vector<std::string> paths = {"/w/src/a.go", "/w/src/a.go.orig", "/w/lib/src/a.go", "/w/src/b/c.go",
                                          "/w/srcx/d.go", "/w/a_b/x.go", "/w/axb/y.go", "/w/SRC/e.go"};
  int n = 0;
  for (const auto& p : paths) {
    ASSERT_TRUE(s->BatchInsert({Chunk("c" + std::to_string(n++), p, {1, 1, 1, 1})}, VirtualFile(p, "x"), Record(p)));
  }
  auto remaining = [&] {
    std::set<std::string> out;
    auto recs = s->QueryAllStorageRecords();
    if (recs) {
      for (const auto& r : *recs) out.insert(r.FilePath);
    }
    return out;
  };
  ASSERT_TRUE(s->BatchDelete({"/w/src/a.go"}));
  EXPECT_EQ(remaining().count("/w/src/a.go"), 0u);
  EXPECT_EQ(remaining().size(), paths.size() - 1);  // a.go.orig and lib/src/a.go stay

  ASSERT_TRUE(s->BatchDelete({"/w/a_b"}));  // "_" is no wildcard
  EXPECT_EQ(remaining().count("/w/a_b/x.go"), 0u);
  EXPECT_EQ(remaining().count("/w/axb/y.go"), 1u);

  ASSERT_TRUE(s->BatchDelete({"/w/src/"}));  // a folder: every file below it, nothing beside it
  EXPECT_EQ(remaining(), (std::set<std::string>{"/w/lib/src/a.go", "/w/srcx/d.go", "/w/axb/y.go", "/w/SRC/e.go"}));
  EXPECT_EQ(s->GetStorageChunkNum(), 4);

  ASSERT_TRUE(s->BatchDelete({"/w/nothing", "  "}));
  EXPECT_EQ(remaining().size(), 4u);
  auto none = s->BatchDelete({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "filePaths can not be empty");
}

TEST_F(StoreTest, BatchUpdateReplacesAFilesChunks) {
  auto s = Open();
  const std::string path = WriteFile("u.go", 2);
  ASSERT_TRUE(s->BatchInsert({Chunk("old1", path, {1, 0, 0, 0}), Chunk("old2", path, {1, 0, 0, 0})}, VirtualFile(path),
                             std::nullopt));
  ASSERT_TRUE(s->BatchInsert({Chunk("keep", path + ".orig", {1, 0, 0, 0})}, VirtualFile(path + ".orig", "x"),
                             Record(path + ".orig")));
  ASSERT_TRUE(s->BatchUpdate({Chunk("new1", path, {0, 1, 0, 0})}, VirtualFile(path)));
  EXPECT_FALSE(*s->QueryEmbedding("old1"));
  EXPECT_TRUE(*s->QueryEmbedding("new1"));
  EXPECT_TRUE(*s->QueryEmbedding("keep"));
  EXPECT_EQ(s->GetStorageFileNum(), 2);
}

TEST_F(StoreTest, AutoDeleteEmptiesASmallStore) {
  auto s = Open();
  auto none = s->AutoDelete();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().String(), "filePaths can not be empty");
  for (int i = 0; i < 10; ++i) {
    const std::string p = "/w/f" + std::to_string(i) + ".go";
    ASSERT_TRUE(s->BatchInsert({Chunk("c" + std::to_string(i), p, {1, 0, 0, 0})}, VirtualFile(p, "x"), Record(p)));
  }
  auto deleted = s->AutoDelete();
  ASSERT_TRUE(deleted) << deleted.error().String();
  EXPECT_EQ(s->GetStorageFileNum(), 0);
  EXPECT_EQ(s->GetStorageChunkNum(), 0);
}

TEST_F(StoreTest, CheckFileChangedFollowsHashAndAge) {
  auto s = Open();
  const std::string content = "package main\n";
  const std::string hash = definition::GetFileId(content);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto put = [&](const std::string& p, const std::string& id, int64_t t) {
    ASSERT_TRUE(s->BatchInsert({Chunk("c" + p, p, {1, 0, 0, 0})}, VirtualFile(p, content), VectorIndexRecord{p, id, t}));
  };
  put("/w/young", hash, now - 10);
  put("/w/old", hash, now - IndexRecordMaxAgeSeconds);
  put("/w/almost", hash, now - IndexRecordMaxAgeSeconds + 60);
  put("/w/empty", definition::GetFileId(""), now);
  struct Case {
    std::string name, path, content, hash;
    bool held, changed;
  };
  const std::vector<Case> cases = {
      {"no record", "/w/none", content, "", false, false},
      {"same content", "/w/young", content, "", true, false},
      {"same hash, content not read", "/w/young", "", hash, true, false},
      {"other content", "/w/young", "other", "", true, true},
      {"other hash", "/w/young", content, definition::GetFileId("x"), true, true},
      {"15 days old", "/w/old", content, "", true, true},
      {"just under 15 days", "/w/almost", content, "", true, false},
      {"no hash, no content", "/w/empty", "", "", true, false},
      {"path is not trimmed", " /w/young", content, "", false, false},
  };
  for (const auto& c : cases) {
    auto [held, changed] = s->CheckFileChanged(c.path, c.content, c.hash);
    EXPECT_EQ(held, c.held) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
  }
}

TEST_F(StoreTest, SweepRemovesRecordsWithoutChunks) {
  auto s = Open();
  ASSERT_TRUE(s->BatchInsert({Chunk("c1", "/w/a", {1, 0, 0, 0})}, VirtualFile("/w/a", "x"), Record("/w/a")));
  ASSERT_TRUE(s->BatchInsert({Chunk("c2", "/w/b", {1, 0, 0, 0})}, VirtualFile("/w/b", "x"), Record("/w/b")));
  // Remove b's chunk alone through a raw connection: its record is now empty.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(s->DatabasePath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM chunk_table_4 WHERE chunk_id = 'c2'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(s->flushEmptyIndexRecord());
  auto recs = s->QueryAllStorageRecords();
  ASSERT_EQ(recs->size(), 1u);
  EXPECT_EQ((*recs)[0].FilePath, "/w/a");
}

}  // namespace
}  // namespace kemor::storage::vector::testing
