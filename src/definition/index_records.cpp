#include "definition/index_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "util/record_io.h"
#include "util/texttemplate/reflect.h"

namespace kemor::definition {

namespace {
std::atomic<int64_t> taskIds{0};
}  // namespace

void to_json(Json& j, const VirtualFile&) { j = Json::object(); }
void from_json(const Json&, VirtualFile&) {}

std::string SqliteVecRetrieveChunk::PrettyString() const {
  return fmt::format(" StartLine: {}, EndLine: {}, filePath: {}, FileName: {},", StartLine, EndLine, FilePath,
                     FileName);
}

MTreeActionNode GetNewToSyncNode(const MTreeActionNode& node, const std::vector<std::string>& discard) {
  MTreeActionNode out;
  out.relativePath = node.relativePath;
  out.type = node.type;
  std::string joined;
  for (const auto& child : node.Children) {
    if (std::find(discard.begin(), discard.end(), child.relativePath) != discard.end()) continue;
    joined += child.hash;
    out.Children.push_back(child);
  }
  out.hash = GetFileId(joined);
  return out;
}

std::string GetLeafNodeKey(std::string_view relativePath, std::string_view sha256) {
  std::string key(relativePath);
  key += ':';
  key += sha256;
  return key;
}

std::optional<ShareChunkEntity> NewShareChunkFromStorageChunk(const StorageChunk& chunk) {
  if (chunk.Content.empty()) return std::nullopt;
  return ShareChunkEntity{GetFileId(chunk.Content), chunk.ChunkId, chunk.FilePath, 0};
}

std::optional<AsyncTask> NewAsyncTaskWithVirtualFile(const std::string& workspacePath, const VirtualFile& file) {
  auto content = file.GetFileContent();
  if (!content) return std::nullopt;
  AsyncTask t;
  static_cast<VirtualFile&>(t) = file;  // shares the bytes just read
  t.FileId = GetFileId(*content);
  t.FileSize = static_cast<int64_t>(content->size());
  t.Status = "pending";
  const std::string& path = file.GetFilePath();
  std::string prefix = workspacePath + "/";
  t.RelativePath = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
  return t;
}

Task NewTask(const VirtualFile& file, const std::string& source, const std::string& workspacePath, int64_t priority) {
  Task t;
  static_cast<VirtualFile&>(t) = file;
  t.Id = taskIds.fetch_add(1, std::memory_order_relaxed) + 1;
  t.WorkspacePath = workspacePath;
  t.Source = source;
  t.Status = "pending";
  t.Priority = priority;
  t.FailedTimes = 0;
  return t;
}

VectorBatchTask NewVectorBatchTask(const std::string& workspacePath, std::vector<Task> tasks) {
  VectorBatchTask b;
  b.WorkspacePath = workspacePath;
  b.Tasks = std::move(tasks);
  return b;
}

FileCache NewFileCache(const std::string& path, const std::string& operation, bool isDir) {
  return FileCache(VirtualFile(path), operation, isDir);
}

VirtualFile NewVirtualFile(const std::string& path) { return VirtualFile(path); }

VirtualFile NewVirtualFileWithContent(const std::string& path, std::string content) {
  return VirtualFile(path, std::move(content));
}

std::vector<std::string> BuildBatchFilePath(const std::vector<VirtualFile>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(f.GetFilePath());
  return out;
}

// JSON of the records with field lists.
KEMOR_RECORD_JSON(StorageChunk)
KEMOR_RECORD_JSON(SqliteVecRetrieveChunk)
KEMOR_RECORD_JSON(SqliteVecRetrieveResult)
KEMOR_RECORD_JSON(QueryCondition)
KEMOR_RECORD_JSON(ChunkItem)
KEMOR_TEMPLATE_RECORD_DEFINE(ChunkItem, "definition.ChunkItem")
KEMOR_RECORD_JSON(CodeChunkItem)
KEMOR_RECORD_JSON(CodeChunkResult)
KEMOR_RECORD_JSON(PathInfo)
KEMOR_RECORD_JSON(ShareChunkEntity)
KEMOR_RECORD_JSON(ShareChunkReportData)
KEMOR_RECORD_JSON(ShareChunkVexumResult)
KEMOR_RECORD_JSON(MTreeActionNodeMeta)
KEMOR_RECORD_JSON(MTreeActionNode)
KEMOR_RECORD_JSON(MTreePairNodes)
KEMOR_RECORD_JSON(MTreePairActionNodes)
KEMOR_RECORD_JSON(LeafActionNodes)
KEMOR_RECORD_JSON(DiffNodeActions)
KEMOR_RECORD_JSON(FileId)
KEMOR_RECORD_JSON(FileStatusV2)
KEMOR_RECORD_JSON(FileCache)
KEMOR_RECORD_JSON(VirtualFileWrapper)
KEMOR_RECORD_JSON(FileChangeEvents)
KEMOR_RECORD_JSON(AsyncTask)
KEMOR_RECORD_JSON(Task)
KEMOR_RECORD_JSON(TaskWrapper)
KEMOR_RECORD_JSON(MergedTaskWrapper)
KEMOR_RECORD_JSON(VectorBatchTask)
KEMOR_RECORD_JSON(VectorIndexRecord)
KEMOR_RECORD_JSON(VectorRunnerReportData)
KEMOR_RECORD_JSON(BundleReportData)

}  // namespace kemor::definition
