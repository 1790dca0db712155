#pragma once
// Records exchanged with the per-workspace vector stores: a search request, a stored chunk with its
// vector, the record of one indexed file, and a scored search answer.
#include <cstdint>
#include <string>
#include <vector>

namespace kemor::definition {

struct QueryCondition {
  std::vector<float> QueryEmbedding;
  int TopK = 0;
  double ScoreThreshold = 0;
  std::string Query;
  std::string Strategy;
  std::string ExactFilePath;
  std::string FilePathPattern;
};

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
};

struct VectorIndexRecord {
  std::string FilePath;
  std::string Identifier;
  int64_t RecordTime = 0;  // Unix seconds
};

struct SqliteVecRetrieveChunk {
  StorageChunk Chunk;
  double Score = 0;  // 0..1, higher is nearer
};

struct SqliteVecRetrieveResult {
  std::vector<SqliteVecRetrieveChunk> Chunks;
};

}  // namespace kemor::definition
