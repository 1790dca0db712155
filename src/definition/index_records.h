#pragma once
// Indexing and retrieval records: vector-store chunks and their search conditions, the shared chunk
// store, the node actions that sync a workspace's hashed file tree with the remote index, the tasks
// of the vector-index runner and their reports, with the indexing constants.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definition/records.h"
#include "util/record.h"
#include "util/texttemplate/template.h"

namespace kemor::definition {

// ---- chunks and retrieval ------------------------------------------------------------------------

// One chunk of a file in a vector store.
struct StorageChunk {
  std::string ChunkId;
  std::string FilePath;
  std::string FileName;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  uint32_t StartOffset = 0;
  uint32_t EndOffset = 0;
  std::vector<float> Embedding;
  std::string Content;
  std::string EmbeddingSource;
  KEMOR_FIELDS(io("chunk_id", s.ChunkId); io("file_path", s.FilePath); io("file_name", s.FileName);
               io.opt("start_line", s.StartLine); io.opt("end_line", s.EndLine);
               io.opt("start_offset", s.StartOffset); io.opt("end_offset", s.EndOffset);
               io("embedding", s.Embedding); io.opt("content", s.Content);
               io.opt("embedding_source", s.EmbeddingSource);)
};
KEMOR_RECORD(StorageChunk);

struct SqliteVecRetrieveChunk : StorageChunk {
  double Score = 0;
  KEMOR_FIELDS(StorageChunk::Fields(s, io); io("Score", s.Score);)
  // " StartLine: 1, EndLine: 9, filePath: /w/a.go, FileName: a.go,"
  std::string PrettyString() const;
};
KEMOR_RECORD(SqliteVecRetrieveChunk);

struct SqliteVecRetrieveResult {
  std::vector<SqliteVecRetrieveChunk> Chunks;
  KEMOR_FIELDS(io("Chunks", s.Chunks);)
};
KEMOR_RECORD(SqliteVecRetrieveResult);

// A vector search: the query embedding, top K, score threshold, query text, strategy and file filters.
struct QueryCondition {
  std::vector<float> QueryEmbedding;
  int64_t TopK = 0;
  double ScoreThreshold = 0;
  std::string Query;
  std::string Strategy;
  std::string ExactFilePath;
  std::string FilePathPattern;
  KEMOR_FIELDS(io("QueryEmbedding", s.QueryEmbedding); io("TopK", s.TopK); io("ScoreThreshold", s.ScoreThreshold);
               io("Query", s.Query); io("Strategy", s.Strategy); io("ExactFilePath", s.ExactFilePath);
               io("FilePathPattern", s.FilePathPattern);)
};
KEMOR_RECORD(QueryCondition);

struct ChunkItem {
  std::string Title;
  std::string Path;
  std::string FileName;
  std::string Content;
  uint32_t StartLine = 0;
  uint32_t EndLine = 0;
  KEMOR_FIELDS(io("Title", s.Title); io("Path", s.Path); io("FileName", s.FileName); io("Content", s.Content);
               io("StartLine", s.StartLine); io("EndLine", s.EndLine);)
  KEMOR_TEMPLATE_FIELDS(f("Title", s.Title); f("Path", s.Path); f("FileName", s.FileName); f("Content", s.Content);
                        f("StartLine", s.StartLine); f("EndLine", s.EndLine);)
};
KEMOR_RECORD(ChunkItem);
KEMOR_TEMPLATE_RECORD(ChunkItem);

struct CodeChunkItem {
  std::string id;
  std::string fileName;
  std::string filePath;
  uint32_t startLine = 0;
  uint32_t endLine = 0;
  KEMOR_FIELDS(io("id", s.id); io("fileName", s.fileName); io("filePath", s.filePath); io("startLine", s.startLine);
               io("endLine", s.endLine);)
};
KEMOR_RECORD(CodeChunkItem);

struct CodeChunkResult {
  std::vector<CodeChunkItem> chunks;
  int64_t chunksCount = 0;
  KEMOR_FIELDS(io("chunks", s.chunks); io("chunksCount", s.chunksCount);)
};
KEMOR_RECORD(CodeChunkResult);

struct PathInfo {
  std::string path;
  int64_t size = 0;
  int64_t line_count = 0;
  bool is_dir = false;
  KEMOR_FIELDS(io("path", s.path); io("size", s.size); io("line_count", s.line_count); io("is_dir", s.is_dir);)
};
KEMOR_RECORD(PathInfo);

// ---- shared chunk store --------------------------------------------------------------------------

// A row of the shared chunk store.
struct ShareChunkEntity {
  std::string ContentChunkId;
  std::string SqliteChunkId;
  std::string RepoPath;
  int64_t HitCnt = 0;
  KEMOR_FIELDS(io("ContentChunkId", s.ContentChunkId); io("SqliteChunkId", s.SqliteChunkId);
               io("RepoPath", s.RepoPath); io("HitCnt", s.HitCnt);)
};
KEMOR_RECORD(ShareChunkEntity);

struct ShareChunkReportData {
  int64_t TotalStorageChunkCnt = 0;
  std::string StorageRepoNameTop10;
  int64_t HitCntFrom1To5 = 0;
  int64_t HitCntFrom6To10 = 0;
  int64_t HitCntFrom11To20 = 0;
  int64_t HitCntUpper21 = 0;
  KEMOR_FIELDS(io("TotalStorageChunkCnt", s.TotalStorageChunkCnt); io("StorageRepoNameTop10", s.StorageRepoNameTop10);
               io("HitCntFrom1To5", s.HitCntFrom1To5); io("HitCntFrom6To10", s.HitCntFrom6To10);
               io("HitCntFrom11To20", s.HitCntFrom11To20); io("HitCntUpper21", s.HitCntUpper21);)
};
KEMOR_RECORD(ShareChunkReportData);

struct ShareChunkVexumResult {
  int64_t Cnt = 0;
  std::string RepoNames;
  KEMOR_FIELDS(io("Cnt", s.Cnt); io("RepoNames", s.RepoNames);)
};
KEMOR_RECORD(ShareChunkVexumResult);

// A range query over hit counts (in memory only).
struct ShareChunkVexumQuery {
  std::string QueryMethod;
  int64_t MinVal = 0;
  int64_t MaxVal = 0;
};

// ---- workspace tree sync -------------------------------------------------------------------------

struct MTreeActionNodeMeta {
  std::string relativePath;
  std::string hash;
  std::string type;  // "leaf" or a folder kind
  KEMOR_FIELDS(io("relativePath", s.relativePath); io("hash", s.hash); io("type", s.type);)
};
KEMOR_RECORD(MTreeActionNodeMeta);

struct MTreeActionNode : MTreeActionNodeMeta {
  std::vector<MTreeActionNodeMeta> Children;
  KEMOR_FIELDS(MTreeActionNodeMeta::Fields(s, io); io.opt("childrenMetas", s.Children);)
};
KEMOR_RECORD(MTreeActionNode);

// The new and the old state of a node.
struct MTreePairNodes {
  std::optional<MTreeActionNode> New;
  std::optional<MTreeActionNode> Old;
  bool IsPartial = false;  // not encoded
  KEMOR_FIELDS(io("new", s.New); io("old", s.Old);)
};
KEMOR_RECORD(MTreePairNodes);

struct MTreePairActionNodes {
  std::optional<MTreePairNodes> Node;
  std::string Operator;
  std::string NodeStatus;
  KEMOR_FIELDS(io("Node", s.Node); io("Operator", s.Operator); io("NodeStatus", s.NodeStatus);)
};
KEMOR_RECORD(MTreePairActionNodes);

struct LeafActionNodes : MTreeActionNodeMeta {
  std::string NodeStatus;
  KEMOR_FIELDS(MTreeActionNodeMeta::Fields(s, io); io("NodeStatus", s.NodeStatus);)
};
KEMOR_RECORD(LeafActionNodes);

struct DiffNodeActions {
  std::vector<MTreePairNodes> AddNodes;
  std::vector<MTreePairNodes> UpdateNodes;
  std::vector<MTreePairNodes> DeleteNodes;
  std::vector<MTreeActionNodeMeta> LeafNodes;
  int64_t ServerFileNum = 0;
  KEMOR_FIELDS(io("AddNodes", s.AddNodes); io("UpdateNodes", s.UpdateNodes); io("DeleteNodes", s.DeleteNodes);
               io("LeafNodes", s.LeafNodes); io("ServerFileNum", s.ServerFileNum);)
};
KEMOR_RECORD(DiffNodeActions);

struct FileId {
  std::string digest;
  std::string relativePath;
  KEMOR_FIELDS(io("digest", s.digest); io("relativePath", s.relativePath);)
};
KEMOR_RECORD(FileId);

struct FileStatusV2 : FileId {
  std::string status;
  KEMOR_FIELDS(FileId::Fields(s, io); io.opt("status", s.status);)
};
KEMOR_RECORD(FileStatusV2);

// A copy of `node` without the children named in `discard`, hashed anew: the SHA-256 (64 lower-case
// hex digits) of the kept children's hashes joined without separator.
MTreeActionNode GetNewToSyncNode(const MTreeActionNode& node, const std::vector<std::string>& discard);
// relativePath + ":" + sha256.
std::string GetLeafNodeKey(std::string_view relativePath, std::string_view sha256);

// ---- files seen by the indexing pipeline --------------------------------------------------------

// A file with the operation that touched it.
struct FileCache : VirtualFile {
  std::string Operation;
  bool IsDir = false;
  FileCache() = default;
  FileCache(VirtualFile file, std::string operation, bool isDir)
      : VirtualFile(std::move(file)), Operation(std::move(operation)), IsDir(isDir) {}
  KEMOR_FIELDS(io("Operation", s.Operation); io("IsDir", s.IsDir);)
};
KEMOR_RECORD(FileCache);

// A file has no keys of its own: it is written as {} and nothing is read into it.
void to_json(Json& j, const VirtualFile& v);
void from_json(const Json& j, VirtualFile& v);

// A batch of files of one workspace and source.
struct VirtualFileWrapper {
  std::vector<VirtualFile> VirtualFiles;
  std::string WorkspacePath;
  std::string Source;
  KEMOR_FIELDS(io("VirtualFiles", s.VirtualFiles); io("WorkspacePath", s.WorkspacePath); io("Source", s.Source);)
};
KEMOR_RECORD(VirtualFileWrapper);

// Changed files sorted by kind.
struct FileChangeEvents {
  std::vector<VirtualFile> SaveFiles;
  std::vector<VirtualFile> ModifyFiles;
  std::vector<VirtualFile> DeleteFiles;
  std::vector<VirtualFile> DeleteDirs;
  KEMOR_FIELDS(io("SaveFiles", s.SaveFiles); io("ModifyFiles", s.ModifyFiles); io("DeleteFiles", s.DeleteFiles);
               io("DeleteDirs", s.DeleteDirs);)
};
KEMOR_RECORD(FileChangeEvents);

// ---- vector index tasks --------------------------------------------------------------------------

// An upload task of one file for the remote index.
struct AsyncTask : VirtualFile {
  std::string FileId;
  int64_t FileSize = 0;
  std::string Status;
  std::string RelativePath;
  KEMOR_FIELDS(io("FileId", s.FileId); io("FileSize", s.FileSize); io("Status", s.Status);
               io("RelativePath", s.RelativePath);)
};
KEMOR_RECORD(AsyncTask);

// A task of the local vector-index runner.
struct Task : VirtualFile {
  int64_t Id = 0;
  std::string WorkspacePath;
  std::string Source;
  std::string Status;
  int64_t Priority = 0;
  int64_t FailedTimes = 0;
  int64_t ShareChunkHitCnt = 0;
  int64_t DoEmbeddingChunkCnt = 0;
  KEMOR_FIELDS(io("Id", s.Id); io("WorkspacePath", s.WorkspacePath); io("Source", s.Source); io("Status", s.Status);
               io("Priority", s.Priority); io("FailedTimes", s.FailedTimes);
               io("ShareChunkHitCnt", s.ShareChunkHitCnt); io("DoEmbeddingChunkCnt", s.DoEmbeddingChunkCnt);)
};
KEMOR_RECORD(Task);

struct TaskWrapper {
  std::optional<definition::Task> Task;
  std::vector<StorageChunk> Chunks;
  KEMOR_FIELDS(io("Task", s.Task); io("Chunks", s.Chunks);)
};
KEMOR_RECORD(TaskWrapper);

struct MergedTaskWrapper {
  std::vector<TaskWrapper> Wrappers;
  KEMOR_FIELDS(io("Wrappers", s.Wrappers);)
};
KEMOR_RECORD(MergedTaskWrapper);

struct VectorBatchTask {
  std::string WorkspacePath;
  std::vector<definition::Task> Tasks;
  std::string Source;
  KEMOR_FIELDS(io("WorkspacePath", s.WorkspacePath); io("Tasks", s.Tasks); io("Source", s.Source);)
};
KEMOR_RECORD(VectorBatchTask);

struct VectorIndexRecord {
  std::string FilePath;
  std::string Identifier;
  int64_t RecordTime = 0;  // Unix seconds
  KEMOR_FIELDS(io("file_path", s.FilePath); io("identifier", s.Identifier); io("record_time", s.RecordTime);)
};
KEMOR_RECORD(VectorIndexRecord);

struct VectorRunnerReportData {
  int64_t TotalTaskCnt = 0;
  int64_t FinishedTaskCnt = 0;
  int64_t SkipTaskCnt = 0;
  int64_t DiscardTaskCnt = 0;
  int64_t SkipTodoTaskCnt = 0;
  int64_t ShareChunkHitCnt = 0;
  int64_t DoEmbeddingChunkCnt = 0;
  KEMOR_FIELDS(io("TotalTaskCnt", s.TotalTaskCnt); io("FinishedTaskCnt", s.FinishedTaskCnt);
               io("SkipTaskCnt", s.SkipTaskCnt); io("DiscardTaskCnt", s.DiscardTaskCnt);
               io("SkipTodoTaskCnt", s.SkipTodoTaskCnt); io("ShareChunkHitCnt", s.ShareChunkHitCnt);
               io("DoEmbeddingChunkCnt", s.DoEmbeddingChunkCnt);)
  // Finished + skipped + discarded + skipped-as-not-needed tasks.
  int64_t GetActualDoneTaskCnt() const { return FinishedTaskCnt + SkipTaskCnt + DiscardTaskCnt + SkipTodoTaskCnt; }
};
KEMOR_RECORD(VectorRunnerReportData);

struct BundleReportData {
  int64_t BundleTotalNum = 0;
  int64_t BundleWriteSuccessFileNum = 0;
  int64_t BundleWriteFailedFileNum = 0;
  bool BundleFetchSuccess = false;
  bool BundleValidateSuccess = false;
  double BundleWriteFileSuccessRate = 0;
  KEMOR_FIELDS(io("BundleTotalNum", s.BundleTotalNum); io("BundleWriteSuccessFileNum", s.BundleWriteSuccessFileNum);
               io("BundleWriteFailedFileNum", s.BundleWriteFailedFileNum);
               io("BundleFetchSuccess", s.BundleFetchSuccess); io("BundleValidateSuccess", s.BundleValidateSuccess);
               io("BundleWriteFileSuccessRate", s.BundleWriteFileSuccessRate);)
};
KEMOR_RECORD(BundleReportData);

// ---- constructors --------------------------------------------------------------------------------

// A shared-chunk row for a chunk with content (none without): the content's file id, the chunk id,
// the chunk's file path and no hits.
std::optional<ShareChunkEntity> NewShareChunkFromStorageChunk(const StorageChunk& chunk);
// An upload task for a file whose content can be read (none otherwise), status "pending", its path
// relative to `workspacePath` when under it.
std::optional<AsyncTask> NewAsyncTaskWithVirtualFile(const std::string& workspacePath, const VirtualFile& file);
// A runner task with the next process-wide id (the first is 1), status "pending".
Task NewTask(const VirtualFile& file, const std::string& source, const std::string& workspacePath, int64_t priority);
VectorBatchTask NewVectorBatchTask(const std::string& workspacePath, std::vector<Task> tasks);
FileCache NewFileCache(const std::string& path, const std::string& operation, bool isDir);
VirtualFile NewVirtualFile(const std::string& path);
VirtualFile NewVirtualFileWithContent(const std::string& path, std::string content);
std::vector<std::string> BuildBatchFilePath(const std::vector<VirtualFile>& files);

// ---- constants -----------------------------------------------------------------------------------

inline constexpr int64_t DefaultEmbeddingBatchSize = 1;
inline constexpr int64_t DefaultChunkSize = 500;
inline constexpr int64_t DefaultTextIndexBatchSize = 100;
inline constexpr int64_t DefaultCompletionChunkMaxToken = 256;
inline constexpr std::chrono::seconds ClientVectorFullIndexInterval{12};
inline constexpr std::chrono::seconds ClientVectorFullIndexAllTaskPushInterval{10};
inline constexpr int64_t DefaultAsyncRedundantUploadFileCount = 200;
inline constexpr std::chrono::seconds DefaultAsyncFetchEmbedChunksTimeInterval{3};
inline constexpr int64_t DefaultSyncServerNodeContinuousNoUpdateLimit = 5;
inline constexpr std::chrono::minutes DefaultMaxClientIndexTime{30};
inline constexpr std::chrono::minutes DefaultMaxServerIndexTime{50};
inline constexpr std::chrono::hours DefaultCompensationInterval{1};
inline constexpr std::chrono::hours MaxServerSyncDuration{1};
inline constexpr int64_t DefaultMaxParallelIncrementalBuildingNumber = 30;
inline constexpr int64_t DefaultAutoIndexFileNumThreshold = 10000;
inline constexpr int64_t DefaultMaxAutoIndexFileNum = 10000;
inline constexpr int64_t DefaultClientMaxStorageFileNum = 6000;
inline constexpr int64_t DefaultServerMaxStorageFileNum = 100000;
inline constexpr std::chrono::seconds DefaultServerSyncInterval{1};
inline constexpr std::chrono::seconds DefaultUploadFileInterval{1};
inline constexpr int64_t DefaultMaxMTreeFileSize = 1048576;
inline constexpr int64_t DefaultMinMTreeFileSize = 10;
inline constexpr int64_t DefaultPerRequestMaxUploadFileSize = 9437184;
inline constexpr int64_t DefaultPerRequestMaxUploadFileNum = 1000;
inline constexpr int64_t DefaultPerRequestMaxUpdateNotLeafNodeNum = 100;
inline constexpr int64_t DefaultPerRequestMaxUpdateLeafNodeNum = 1000;
inline constexpr int64_t DefaultPerRequestMaxUpdateChunkNum = 50000;
inline constexpr int64_t DefaultPerRequestMaxCheckFileStatusNum = 1000;
inline constexpr int64_t DefaultPerRequestMaxQueryNodeNum = 100;
inline constexpr int64_t DefaultPerRequestMaxFetchEmbedFileNum = 100;
inline constexpr int64_t DefaultClientAsyncVectorIndexFileCountThreshold = 60;
inline constexpr int64_t DefaultClientAsyncPerRequestMaxFetchEmbedFileNum = 5;
inline constexpr int64_t DefaultClientAsyncVectorIndexGrayUserLastNum = 10;
inline constexpr int64_t DefaultKemorEmbeddingTokenBucketLimit = 5;
inline constexpr int64_t DefaultTavishEmbeddingTokenBucketLimit = 1;
inline constexpr std::chrono::seconds EventMaxDealTimeout{15};

}  // namespace kemor::definition
