#pragma once
// The two retrieval engine families and the records every engine takes and gives.
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/index_records.h"
#include "definition/records.h"
#include "lang/indexer/code_chunk.h"
#include "util/record.h"

namespace kemor::lang::indexer::rag {

// One retrieved chunk; its JSON is the chunk's keys with "score" carrying the outer score.
struct RetrieveChunk {
  indexer::CodeChunk CodeChunk;
  double Score = 0;
};
KEMOR_RECORD(RetrieveChunk);

struct RetrieveResult {
  std::string Source;  // "text_retrieve", "client_vector_retrieve", "server_vector_retrieve", "rrf_merge", "vector_merge"
  std::vector<RetrieveChunk> Chunks;
};

struct TextCondition {
  std::string FieldName;
  std::string Query;
  double Boost = 0;  // used only above 0
  double Weight() const { return Boost > 0 ? Boost : 1; }
};

struct TextQuery {
  std::vector<TextCondition> Conditions;
  std::string Operator;  // "OR": any condition; other non-empty: all
  std::vector<TextCondition> Must;
  std::vector<TextCondition> Should;
  std::vector<TextCondition> MustNot;
  int Size = 0;
  int From = 0;
  std::vector<std::string> Fields;  // empty: all
  std::vector<std::string> KeyWords;
};

struct RerankOption {
  double ThresholdScore = 0;
  int TopK = 0;
};

struct FileIndexFile {
  std::string FilePath;
  std::string DocType;
  std::string Md5;
  KEMOR_FIELDS(io("file_path", s.FilePath); io("doc_type", s.DocType); io("md5", s.Md5);)
};
KEMOR_RECORD(FileIndexFile);

inline constexpr const char* kEngineKindClientRepoFile = "client_repo_file";
inline constexpr const char* kEngineKindClientWiki = "client_wiki";
inline constexpr const char* kEngineKindServerRepoFile = "server_repo_file";

class TextRetrieveEngine {
 public:
  virtual ~TextRetrieveEngine() = default;
  virtual base::Result<std::vector<indexer::CodeChunk>> BatchGetFileChunks(const std::vector<std::string>& filePaths, int topN) = 0;
  virtual base::Result<std::vector<std::string>> BatchIndex(const std::vector<std::string>& filePaths, bool enableCheckChange) = 0;
  virtual base::Status BatchRemove(const std::vector<std::string>& filePaths) = 0;
  virtual void Close() = 0;
  virtual int64_t GetDocumentTotalCount() = 0;
  virtual base::Result<std::vector<indexer::CodeChunk>> GetFileChunks(const std::string& filePath, int topN) = 0;
  virtual base::Status Initialize() = 0;
  virtual base::Result<RetrieveResult> Retrieve(const base::Context& ctx, const TextQuery& query) = 0;
};

class VectorRetrieveEngine {
 public:
  virtual ~VectorRetrieveEngine() = default;
  virtual void AsyncBuildIndex(const std::vector<::kemor::definition::VirtualFile>& files, const std::string& source) = 0;
  virtual base::Status BatchDeleteIndex(const std::vector<::kemor::definition::VirtualFile>& files, bool isDir) = 0;
  virtual void Close() = 0;
  virtual std::string EngineKind() = 0;
  virtual int GetStorageChunkNum() = 0;
  virtual base::Result<std::vector<::kemor::definition::StorageChunk>> GetStorageFileChunks(const std::string& filePath) = 0;
  virtual int GetStorageFileNum() = 0;
  virtual base::Result<RetrieveResult> Retrieve(const base::Context& ctx, const ::kemor::definition::QueryCondition& query) = 0;
  virtual bool SyncBuildIndex(const ::kemor::definition::VectorBatchTask& task, bool enableCheckChange) = 0;
};

}  // namespace kemor::lang::indexer::rag
