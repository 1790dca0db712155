#include <set>

#include "base/strings.h"
#include "base/clock.h"
#include "storage/vector/internal.h"

namespace kemor::storage::vector {

using namespace detail;

namespace {

base::Status insertEmbedding(sqlite::Conn* tx, const std::string& table, const std::string& chunkId,
                             const std::vector<float>& v) {
  if (!tx) return base::Fail("tx is nil");
  auto r = tx->Exec(fmt::format("INSERT OR REPLACE INTO {} (chunk_id, embedding) VALUES (?, ?);", table),
                    {chunkId, sqlite::Blob{SerializeFloat32(v)}});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

base::Status deleteEmbedding(sqlite::Conn* tx, const std::string& table, const std::string& chunkId) {
  if (!tx) return base::Fail("tx is nil");
  if (chunkId.empty()) return base::Ok();
  auto r = tx->Exec(fmt::format("DELETE FROM {} WHERE chunk_id = ?;", table), {chunkId});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

base::Status updateEmbedding(sqlite::Conn* tx, const std::string& table, const std::string& chunkId,
                             const std::vector<float>& v) {
  KEMOR_TRY(deleteEmbedding(tx, table, chunkId));
  return insertEmbedding(tx, table, chunkId, v);
}

base::Status insertChunk(sqlite::Conn* tx, const std::string& table, const StorageChunk& c) {
  if (!tx) return base::Fail("tx is nil");
  auto r = tx->Exec(fmt::format("INSERT OR REPLACE INTO {} (chunk_id, file_path, file_name, start_line, end_line, "
                                "start_offset, end_offset) VALUES (?, ?, ?, ?, ?, ?, ?);",
                                table),
                    {c.ChunkId, c.FilePath, c.FileName, int64_t{c.StartLine}, int64_t{c.EndLine}, int64_t{c.StartOffset},
                     int64_t{c.EndOffset}});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

base::Status deleteChunk(sqlite::Conn* tx, const std::string& table, const std::string& chunkId) {
  if (!tx) return base::Fail("tx is nil");
  if (chunkId.empty()) return base::Ok();
  auto r = tx->Exec(fmt::format("DELETE FROM {} WHERE chunk_id = ?;", table), {chunkId});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

base::Status insertIndexRecord(sqlite::Conn* tx, const std::string& table, const VectorIndexRecord& rec) {
  if (!tx) return base::Fail("tx is nil");
  auto r = tx->Exec(fmt::format("INSERT OR REPLACE INTO {} (file_path, identifier, record_time) VALUES (?, ?, ?);", table),
                    {rec.FilePath, rec.Identifier, rec.RecordTime});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

base::Status deleteIndexRecord(sqlite::Conn* tx, const std::string& table, const std::string& filePath) {
  if (!tx) return base::Fail("tx is nil");
  if (filePath.empty()) return base::Ok();
  auto r = tx->Exec(fmt::format("DELETE FROM {} WHERE file_path = ?;", table), {filePath});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

bool IsUniqueFailure(const base::Error& e) { return e.String().find("UNIQUE constraint failed") != std::string::npos; }


}  // namespace

base::Status SqliteVecClient::BatchInsert(const std::vector<StorageChunk>& chunks, const VirtualFile& file,
                                          const std::optional<VectorIndexRecord>& record) {
  if (chunks.empty()) {
    lg::Errorf("[codebase]-[storage] [insert] chunks is empty, database path: {}", DatabasePath);
    return base::Fail("chunks is empty");
  }
  for (const auto& c : chunks) {
    if (static_cast<int>(c.Embedding.size()) != Dim) {
      lg::Errorf("[codebase]-[storage] [insert] embedding is nil or dimension mismatch, database path: {}, chunk "
                 "embedding dim: {}, expected dim: {}",
                 DatabasePath, c.Embedding.size(), Dim);
      return base::Fail("embedding dimension mismatch");
    }
  }
  return guarded("[insert]", "BatchInsert", ErrorResult<base::Status>, [&]() -> base::Status {
    const std::string embedding = getFullTableName(kEmbeddingTable);
    const std::string chunk = getFullTableName(kChunkTable);
    const std::string recordTable = getFullTableName(kIndexRecordTable);
    const std::string rollbackLog =
        fmt::format("[codebase]-[storage] [insert] rollback failed, database path: {}, err: {{}}", DatabasePath);
    bool recover = false;
    auto f = RunTx(*conn_, [&](sqlite::Conn& tx) -> base::Status {
      for (const auto& c : chunks) {
        auto e = insertEmbedding(&tx, embedding, c.ChunkId, c.Embedding);
        if (!e && IsUniqueFailure(e.error())) {
          e = updateEmbedding(&tx, embedding, c.ChunkId, c.Embedding);
          if (!e) {
            lg::Errorf("[codebase]-[storage] [insert] update embedding failed, database path: {}, err: {}",
                       DatabasePath, e.error().String());
            recover = true;
            return e;
          }
        } else if (!e) {
          lg::Errorf("[codebase]-[storage] [insert] insert embedding failed, database path: {}, err: {}", DatabasePath,
                     e.error().String());
          recover = true;
          return e;
        }
        if (auto r = insertChunk(&tx, chunk, c); !r) {
          lg::Errorf("[codebase]-[storage] [insert] insert chunk failed, database path: {}, err: {}", DatabasePath,
                     r.error().String());
          recover = true;
          return r;
        }
      }
      VectorIndexRecord rec;
      if (record) {
        rec = *record;
      } else {
        auto bytes = file.GetFileContent();
        if (!bytes) return std::unexpected(bytes.error());
        rec.FilePath = file.GetFilePath();
        rec.Identifier = definition::GetFileId(*bytes);
        rec.RecordTime = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
      }
      if (auto r = insertIndexRecord(&tx, recordTable, rec); !r) {
        lg::Errorf("[codebase]-[storage] [insert] insert index record failed, database path: {}, err: {}",
                   DatabasePath, r.error().String());
        recover = true;
        return r;
      }
      return base::Ok();
    }, rollbackLog);
    if (!f) return base::Ok();
    if (f->stage == TxStage::Commit) {
      lg::Errorf("[codebase]-[storage] [insert] commit failed, database path: {}, err: {}", DatabasePath,
                 f->err.String());
      recover = true;
    }
    if (recover) recoverAsync(f->err);
    return std::unexpected(f->err);
  });
}

base::Status SqliteVecClient::BatchUpdate(const std::vector<StorageChunk>& chunks, const VirtualFile& file) {
  KEMOR_TRY(BatchDelete({file.GetFilePath()}));
  return BatchInsert(chunks, file, std::nullopt);
}

base::Status SqliteVecClient::BatchDelete(const std::vector<std::string>& filePaths) {
  if (filePaths.empty()) return base::Fail("filePaths can not be empty");
  return guarded("[delete]", "BatchDelete", ErrorResult<base::Status>, [&]() -> base::Status {
    const std::string embedding = getFullTableName(kEmbeddingTable);
    const std::string chunk = getFullTableName(kChunkTable);
    const std::string recordTable = getFullTableName(kIndexRecordTable);
    for (const auto& path : filePaths) {
      if (base::TrimSpace(path).empty()) continue;
      QueryCondition cond;
      cond.FilePathPattern = path;
      auto found = queryChunkTable(cond);
      if (!found) {
        lg::Errorf("[codebase]-[storage] [delete] query chunk table failed, database path: {}, err: {}", DatabasePath,
                   found.error().String());
        recoverAsync(found.error());
        return std::unexpected(found.error());
      }
      auto f = RunTx(*conn_, [&](sqlite::Conn& tx) -> base::Status {
        std::set<std::string> files;
        for (const auto& c : *found) {
          files.insert(c.FilePath);
          if (auto r = deleteEmbedding(&tx, embedding, c.ChunkId); !r) {
            lg::Errorf("[codebase]-[storage] [delete] delete embedding failed, database path: {}, err: {}",
                       DatabasePath, r.error().String());
            return r;
          }
          if (auto r = deleteChunk(&tx, chunk, c.ChunkId); !r) {
            lg::Errorf("[codebase]-[storage] [delete] delete chunk failed, database path: {}, err: {}", DatabasePath,
                       r.error().String());
            return r;
          }
        }
        for (const auto& f : files) {
          if (auto r = deleteIndexRecord(&tx, recordTable, f); !r) {
            lg::Errorf("[codebase]-[storage] [delete] delete index record failed, database path: {}, err: {}",
                       DatabasePath, r.error().String());
            return r;
          }
        }
        return base::Ok();
      }, fmt::format("[codebase]-[storage] [delete] rollback failed, database path: {}, err: {{}}", DatabasePath));
      if (f) {
        if (f->stage == TxStage::Begin) {
          lg::Errorf("[codebase]-[storage] [delete] begin tx failed, database path: {}, err: {}", DatabasePath,
                     f->err.String());
          return std::unexpected(f->err);
        }
        if (f->stage == TxStage::Commit) {
          lg::Errorf("[codebase]-[storage] [delete] commit failed, database path: {}, err: {}", DatabasePath,
                     f->err.String());
        }
        recoverAsync(f->err);
        return std::unexpected(f->err);
      }
    }
    lg::Debugf("[codebase]-[storage] [batch delete] success, database path: {}, filepath pattern: {}", DatabasePath,
               fmt::join(filePaths, ","));
    return base::Ok();
  });
}

base::Status SqliteVecClient::AutoDelete() {
  return guarded("[auto delete]", "AutoDelete", ErrorResult<base::Status>, [&]() -> base::Status {
    std::vector<std::string> paths;
    auto s = conn_->Query(
        fmt::format("SELECT file_path FROM {} ORDER BY RANDOM() LIMIT {}", getFullTableName(kIndexRecordTable), 50), {},
        [&](const sqlite::Stmt& st) -> base::Status {
          paths.push_back(st.Text(0));
          return base::Ok();
        });
    if (!s) {
      lg::Errorf("[codebase]-[storage] [auto delete] query error: {}", s.error().String());
      recoverAsync(s.error());
      return s;
    }
    auto d = BatchDelete(paths);
    if (!d) {
      // An empty record table is no fault of the file: nothing to reopen.
      if (!paths.empty()) recoverAsync(d.error());
      return d;
    }
    return base::Ok();
  });
}

}  // namespace kemor::storage::vector
