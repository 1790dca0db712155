#include "definition/index_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "golden.h"
#include "support/test_util.h"

namespace kemor::definition {
namespace {

using testing::CheckGolden;
using testing::Golden;
using testing::Reencode;

TEST(IndexRecords, GoldenTexts) {
  const Golden cases[] = {
      {"StorageChunk", Reencode<StorageChunk>,
       R"({"chunk_id":"c","file_path":"/w/a.go","file_name":"a.go","start_line":1,"end_line":9,"start_offset":3,)"
       R"("end_offset":120,"embedding":[0.1,-2.5,3],"content":"func a","embedding_source":"code"})",
       R"({"chunk_id":"","file_path":"","file_name":"","embedding":null})"},
      {"SqliteVecRetrieveChunk", Reencode<SqliteVecRetrieveChunk>,
       R"({"chunk_id":"c","file_path":"p","file_name":"n","embedding":[1],"Score":0.75})",
       R"({"chunk_id":"","file_path":"","file_name":"","embedding":null,"Score":0})"},
      {"SqliteVecRetrieveResult", Reencode<SqliteVecRetrieveResult>,
       R"({"Chunks":[{"chunk_id":"c","file_path":"p","file_name":"n","embedding":null,"Score":1.5}]})",
       R"({"Chunks":null})"},
      {"QueryCondition", Reencode<QueryCondition>,
       R"({"QueryEmbedding":[0.25,0.5],"TopK":5,"ScoreThreshold":0.3,"Query":"q","Strategy":"s",)"
       R"("ExactFilePath":"/a","FilePathPattern":"*.go"})",
       R"({"QueryEmbedding":null,"TopK":0,"ScoreThreshold":0,"Query":"","Strategy":"","ExactFilePath":"",)"
       R"("FilePathPattern":""})"},
      {"ChunkItem", Reencode<ChunkItem>,
       R"({"Title":"t","Path":"p","FileName":"f","Content":"c","StartLine":1,"EndLine":2})",
       R"({"Title":"","Path":"","FileName":"","Content":"","StartLine":0,"EndLine":0})"},
      {"CodeChunkResult", Reencode<CodeChunkResult>,
       R"({"chunks":[{"id":"i","fileName":"f","filePath":"p","startLine":3,"endLine":4}],"chunksCount":1})",
       R"({"chunks":null,"chunksCount":0})"},
      {"PathInfo", Reencode<PathInfo>, R"({"path":"/a","size":10,"line_count":2,"is_dir":false})",
       R"({"path":"","size":0,"line_count":0,"is_dir":false})"},
      {"ShareChunkEntity", Reencode<ShareChunkEntity>,
       R"({"ContentChunkId":"x","SqliteChunkId":"y","RepoPath":"/r","HitCnt":3})",
       R"({"ContentChunkId":"","SqliteChunkId":"","RepoPath":"","HitCnt":0})"},
      {"ShareChunkReportData", Reencode<ShareChunkReportData>,
       R"({"TotalStorageChunkCnt":9,"StorageRepoNameTop10":"a,b","HitCntFrom1To5":1,"HitCntFrom6To10":2,)"
       R"("HitCntFrom11To20":3,"HitCntUpper21":4})",
       ""},
      {"ShareChunkVexumResult", Reencode<ShareChunkVexumResult>, R"({"Cnt":2,"RepoNames":"a"})",
       R"({"Cnt":0,"RepoNames":""})"},
      {"MTreeActionNode", Reencode<MTreeActionNode>,
       R"({"relativePath":"src","hash":"h","type":"dir","childrenMetas":[{"relativePath":"src/a","hash":"ha","type":"leaf"}]})",
       R"({"relativePath":"","hash":"","type":""})"},
      {"MTreePairNodes", Reencode<MTreePairNodes>,
       R"({"new":{"relativePath":"a","hash":"1","type":"leaf"},"old":null})", R"({"new":null,"old":null})"},
      {"MTreePairActionNodes", Reencode<MTreePairActionNodes>,
       R"({"Node":{"new":null,"old":{"relativePath":"a","hash":"0","type":"leaf"}},"Operator":"delete","NodeStatus":"s"})",
       R"({"Node":null,"Operator":"","NodeStatus":""})"},
      {"LeafActionNodes", Reencode<LeafActionNodes>,
       R"({"relativePath":"a","hash":"h","type":"leaf","NodeStatus":"done"})",
       R"({"relativePath":"","hash":"","type":"","NodeStatus":""})"},
      {"DiffNodeActions", Reencode<DiffNodeActions>,
       R"({"AddNodes":[{"new":{"relativePath":"a","hash":"1","type":"leaf"},"old":null}],"UpdateNodes":null,)"
       R"("DeleteNodes":null,"LeafNodes":[{"relativePath":"a","hash":"1","type":"leaf"}],"ServerFileNum":7})",
       R"({"AddNodes":null,"UpdateNodes":null,"DeleteNodes":null,"LeafNodes":null,"ServerFileNum":0})"},
      {"FileStatusV2", Reencode<FileStatusV2>, R"({"digest":"d","relativePath":"a","status":"ok"})",
       R"({"digest":"","relativePath":""})"},
      {"AsyncTask", Reencode<AsyncTask>, R"({"FileId":"f","FileSize":3,"Status":"pending","RelativePath":"a"})",
       R"({"FileId":"","FileSize":0,"Status":"","RelativePath":""})"},
      {"TaskWrapper", Reencode<TaskWrapper>,
       R"({"Task":{"Id":4,"WorkspacePath":"/w","Source":"s","Status":"pending","Priority":1,"FailedTimes":2,)"
       R"("ShareChunkHitCnt":3,"DoEmbeddingChunkCnt":4},"Chunks":[{"chunk_id":"c","file_path":"p","file_name":"n",)"
       R"("embedding":null}]})",
       R"({"Task":null,"Chunks":null})"},
      {"MergedTaskWrapper", Reencode<MergedTaskWrapper>, R"({"Wrappers":[{"Task":null,"Chunks":null}]})",
       R"({"Wrappers":null})"},
      {"VectorBatchTask", Reencode<VectorBatchTask>,
       R"({"WorkspacePath":"/w","Tasks":[{"Id":1,"WorkspacePath":"/w","Source":"s","Status":"","Priority":0,)"
       R"("FailedTimes":0,"ShareChunkHitCnt":0,"DoEmbeddingChunkCnt":0}],"Source":"s"})",
       R"({"WorkspacePath":"","Tasks":null,"Source":""})"},
      {"VectorIndexRecord", Reencode<VectorIndexRecord>,
       R"({"file_path":"/w/a","identifier":"id","record_time":1700000000})",
       R"({"file_path":"","identifier":"","record_time":0})"},
      {"VectorRunnerReportData", Reencode<VectorRunnerReportData>,
       R"({"TotalTaskCnt":10,"FinishedTaskCnt":4,"SkipTaskCnt":3,"DiscardTaskCnt":2,"SkipTodoTaskCnt":1,)"
       R"("ShareChunkHitCnt":5,"DoEmbeddingChunkCnt":6})",
       ""},
      {"VirtualFileWrapper", Reencode<VirtualFileWrapper>, R"({"VirtualFiles":[{},{}],"WorkspacePath":"/w","Source":"s"})",
       R"({"VirtualFiles":null,"WorkspacePath":"","Source":""})"},
      {"FileChangeEvents", Reencode<FileChangeEvents>,
       R"({"SaveFiles":[{}],"ModifyFiles":null,"DeleteFiles":null,"DeleteDirs":[{}]})",
       R"({"SaveFiles":null,"ModifyFiles":null,"DeleteFiles":null,"DeleteDirs":null})"},
      {"BundleReportData", Reencode<BundleReportData>,
       R"({"BundleTotalNum":2,"BundleWriteSuccessFileNum":1,"BundleWriteFailedFileNum":1,"BundleFetchSuccess":true,)"
       R"("BundleValidateSuccess":false,"BundleWriteFileSuccessRate":0.5})",
       ""},
  };
  for (const auto& c : cases) CheckGolden(c);
}

TEST(IndexRecords, ReadingIgnoresCase) {
  auto c = Json::parse(R"({"CHUNK_ID":"c","File_Path":"p","EMBEDDING":[0.5],"score":2})").get<SqliteVecRetrieveChunk>();
  EXPECT_EQ(c.ChunkId, "c");
  EXPECT_EQ(c.FilePath, "p");
  EXPECT_EQ(c.Embedding, std::vector<float>{0.5f});
  EXPECT_EQ(c.Score, 2);
  auto q = Json::parse(R"({"topk":3,"exactfilepath":"/x"})").get<QueryCondition>();
  EXPECT_EQ(q.TopK, 3);
  EXPECT_EQ(q.ExactFilePath, "/x");
  auto n = Json::parse(R"({"ChildrenMetas":[{"RelativePath":"a"}]})").get<MTreeActionNode>();
  ASSERT_EQ(n.Children.size(), 1u);
  EXPECT_EQ(n.Children[0].relativePath, "a");
}

TEST(IndexRecords, ARecordReadsOnlyFromAnObjectOrNull) {
  for (const char* text : {R"("a string")", "[1]", "3", "true"}) {
    EXPECT_THROW((void)Json::parse(text).get<QueryCondition>(), Json::type_error) << text;
    // A nested record of the wrong type fails the whole record.
    EXPECT_THROW((void)Json::parse(std::string(R"({"Chunks":[)") + text + "]}").get<SqliteVecRetrieveResult>(),
                 Json::type_error)
        << text;
  }
  EXPECT_EQ(Json(nullptr).get<QueryCondition>().TopK, 0);
}

TEST(IndexRecords, Float32WrittenInShortestForm) {
  QueryCondition q;
  q.QueryEmbedding = {0.1f, 1.0f / 3.0f, 1e-8f, -0.0f, 16777216.0f};
  Json j = q;
  EXPECT_EQ(j["QueryEmbedding"].dump(), "[0.1,0.33333334,1e-08,0,16777216]");
  auto back = Json::parse(j.dump()).get<QueryCondition>();
  EXPECT_EQ(back.QueryEmbedding, q.QueryEmbedding);
}

TEST(IndexRecords, GetNewToSyncNode) {
  MTreeActionNode folder;
  folder.relativePath = "src";
  folder.hash = "old";
  folder.type = "dir";
  folder.Children = {{"src/a", "ha", "leaf"}, {"src/b", "hb", "leaf"}, {"src/c", "hc", "leaf"}};
  const struct {
    std::vector<std::string> discard;
    std::vector<std::string> kept;
    std::string hashedText;
  } cases[] = {
      {{"src/b"}, {"src/a", "src/c"}, "hahc"},
      {{}, {"src/a", "src/b", "src/c"}, "hahbhc"},
      {{"src/a", "src/b", "src/c"}, {}, ""},
      {{"src/x"}, {"src/a", "src/b", "src/c"}, "hahbhc"},
  };
  for (const auto& c : cases) {
    MTreeActionNode n = GetNewToSyncNode(folder, c.discard);
    EXPECT_EQ(n.relativePath, "src");
    EXPECT_EQ(n.type, "dir");
    std::vector<std::string> kept;
    for (const auto& m : n.Children) kept.push_back(m.relativePath);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(n.hash, GetFileId(c.hashedText)) << c.hashedText;
  }
  EXPECT_EQ(GetNewToSyncNode(folder, {"src/a", "src/b", "src/c"}).hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(GetLeafNodeKey("src/a.go", "abc"), "src/a.go:abc");
}

TEST(IndexRecords, ShareChunkAndPrettyString) {
  StorageChunk chunk;
  chunk.ChunkId = "cid";
  chunk.FilePath = "/w/a.go";
  EXPECT_FALSE(NewShareChunkFromStorageChunk(chunk).has_value());
  chunk.Content = "package a";
  auto row = NewShareChunkFromStorageChunk(chunk);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->ContentChunkId, GetFileId("package a"));
  EXPECT_EQ(row->SqliteChunkId, "cid");
  EXPECT_EQ(row->RepoPath, "/w/a.go");
  EXPECT_EQ(row->HitCnt, 0);

  SqliteVecRetrieveChunk r;
  r.StartLine = 1;
  r.EndLine = 9;
  r.FilePath = "/w/a.go";
  r.FileName = "a.go";
  EXPECT_EQ(r.PrettyString(), " StartLine: 1, EndLine: 9, filePath: /w/a.go, FileName: a.go,");

  VectorRunnerReportData d{10, 4, 3, 2, 1, 0, 0};
  EXPECT_EQ(d.GetActualDoneTaskCnt(), 10);
}

class IndexTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "src"); }
  kemor::testing::TempDir tmp_{"kidx"};
  std::filesystem::path dir_ = tmp_.Path();
};

TEST_F(IndexTaskTest, NewAsyncTaskWithVirtualFile) {
  const std::string w = dir_.string();
  const std::string path = w + "/src/x.go";
  std::ofstream(path) << "package x\n";
  const struct {
    std::string workspace;
    std::string relative;
  } cases[] = {
      {w, "src/x.go"},
      {"/other", path},
      {w + "/sr", path},  // a name prefix is not a folder prefix
      {w + "/src", "x.go"},
  };
  for (const auto& c : cases) {
    auto t = NewAsyncTaskWithVirtualFile(c.workspace, NewVirtualFile(path));
    ASSERT_TRUE(t.has_value()) << c.workspace;
    EXPECT_EQ(t->RelativePath, c.relative) << c.workspace;
    EXPECT_EQ(t->Status, "pending");
    EXPECT_EQ(t->FileSize, 10);
    EXPECT_EQ(t->FileId, GetFileId("package x\n"));
    EXPECT_EQ(t->GetFilePath(), path);
    EXPECT_EQ(t->GetFileContentLineFeed(), 1);  // content kept with the task
  }
  // Content kept: the task does not read the file again.
  auto t = NewAsyncTaskWithVirtualFile(w, NewVirtualFile(path));
  std::ofstream(path) << "changed";
  EXPECT_EQ(*t->GetFileContent(), "package x\n");

  EXPECT_FALSE(NewAsyncTaskWithVirtualFile(w, NewVirtualFile(w + "/missing.go")).has_value());
}

TEST_F(IndexTaskTest, VirtualFileConstructorsAndEmptyContent) {
  const std::string path = (dir_ / "e.txt").string();
  std::ofstream(path).flush();
  // Empty bytes count as not read: both a given empty content and an empty file are read again.
  VirtualFile given = NewVirtualFileWithContent(path, "");
  VirtualFile fresh = NewVirtualFile(path);
  ASSERT_TRUE(fresh.GetFileContent().has_value());
  EXPECT_EQ(*fresh.GetFileContent(), "");
  std::ofstream(path) << "a\nb\n";
  EXPECT_EQ(*given.GetFileContent(), "a\nb\n");
  EXPECT_EQ(*fresh.GetFileContent(), "a\nb\n");
  EXPECT_EQ(*NewVirtualFileWithContent("/nowhere", "kept").GetFileContent(), "kept");

  FileCache fc = NewFileCache(path, "modify", false);
  EXPECT_EQ(fc.GetFilePath(), path);
  EXPECT_EQ(fc.GetFileContentLineFeed(), 0);  // nothing read yet
  EXPECT_EQ(fc.Operation, "modify");
  EXPECT_FALSE(fc.IsDir);
  EXPECT_EQ(Json(fc).dump(), R"({"Operation":"modify","IsDir":false})");

  EXPECT_EQ(BuildBatchFilePath({NewVirtualFile("/a"), NewVirtualFile("/b")}), (std::vector<std::string>{"/a", "/b"}));
}

TEST(IndexRecords, TaskIdsAreUniqueAcrossThreads) {
  Task first = NewTask(NewVirtualFile("/w/a"), "src", "/w", 2);
  EXPECT_GE(first.Id, 1);
  EXPECT_EQ(first.Status, "pending");
  EXPECT_EQ(first.FailedTimes, 0);
  EXPECT_EQ(first.Priority, 2);
  EXPECT_EQ(first.Source, "src");
  EXPECT_EQ(first.WorkspacePath, "/w");
  EXPECT_EQ(first.GetFilePath(), "/w/a");

  constexpr int kThreads = 4, kPer = 200;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&, i] {
      for (int n = 0; n < kPer; ++n) ids[i].push_back(NewTask(NewVirtualFile("/f"), "s", "/w", 0).Id);
    });
  }
  for (auto& t : ts) t.join();
  std::set<int64_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPer));
  EXPECT_GT(*all.begin(), first.Id);

  auto batch = NewVectorBatchTask("/w", {first});
  EXPECT_EQ(batch.WorkspacePath, "/w");
  ASSERT_EQ(batch.Tasks.size(), 1u);
  EXPECT_EQ(batch.Tasks[0].Id, first.Id);
}

}  // namespace
}  // namespace kemor::definition
