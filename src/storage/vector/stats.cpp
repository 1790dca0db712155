#include <set>

#include "base/clock.h"
#include "storage/vector/internal.h"

namespace kemor::storage::vector {

using namespace detail;

namespace {
int64_t ZeroCount(const base::Error&) { return 0; }
}  // namespace

int64_t SqliteVecClient::GetStorageFileNum() {
  return guarded("[get file num]", "GetStorageFileNum", ZeroCount, [&]() -> int64_t {
    auto present = checkTableExists(kIndexRecordTable);
    if (!present || !*present) return 0;
    auto n = conn_->QueryInt(fmt::format("SELECT COUNT(*) FROM {}", getFullTableName(kIndexRecordTable)));
    if (!n) {
      lg::Errorf("[codebase]-[storage] [get file num] index record query error: {}", n.error().String());
      recoverAsync(n.error());
      return 0;
    }
    return *n;
  });
}

int64_t SqliteVecClient::GetStorageChunkNum() {
  return guarded("[get chunk num]", "GetStorageChunkNum", ZeroCount, [&]() -> int64_t {
    auto present = checkTableExists(kChunkTable);
    if (!present || !*present) return 0;
    auto n = conn_->QueryInt(fmt::format("SELECT COUNT(*) FROM {}", getFullTableName(kChunkTable)));
    if (!n) {
      lg::Errorf("[codebase]-[storage] [record query] query error: {}", n.error().String());
      recoverAsync(n.error());
      return 0;
    }
    return *n;
  });
}

base::Result<std::vector<StorageChunk>> SqliteVecClient::GetStorageFileChunks(const std::string& filePath) {
  using R = base::Result<std::vector<StorageChunk>>;
  std::vector<std::string> unreadable;
  R out = guarded("[get file chunks]", "GetStorageFileChunks", ErrorResult<R>, [&]() -> R {
    for (const char* table : {kEmbeddingTable, kChunkTable}) {
      auto present = checkTableExists(table);
      if (!present) return std::unexpected(present.error());
      if (!*present) return base::Failf("{} not exists", table == kEmbeddingTable ? "embedding table" : "chunk table");
    }
    QueryCondition c;
    c.ExactFilePath = filePath;
    auto rows = queryChunkTable(c);
    if (!rows) {
      lg::Errorf("[codebase]-[storage] [query] query error: {}", rows.error().String());
      recoverAsync(rows.error());
      return std::unexpected(rows.error());
    }
    std::vector<StorageChunk> result;
    std::set<std::string> collected;
    for (auto& row : *rows) {
      auto text = ReadContent(row.FilePath, row.StartLine, row.EndLine, Mode);
      if (!text || text->empty()) {
        if (!text) {
          lg::Errorf("[codebase]-[storage] query read file error: {}", text.error().String());
        } else {
          lg::Errorf("[codebase]-[storage] [content empty] filepath: {}, fetch file content is empty", row.FilePath);
        }
        if (!row.FilePath.empty() && collected.insert(row.FilePath).second) unreadable.push_back(row.FilePath);
        continue;
      }
      row.Content = std::move(*text);
      result.push_back(std::move(row));
    }
    return result;
  });
  deleteUnreadable(std::move(unreadable));
  return out;
}

std::pair<bool, bool> SqliteVecClient::CheckFileChanged(const std::string& filePath, const std::string& fileContent,
                                                        const std::string& fileHash) {
  using R = std::pair<bool, bool>;
  return guarded("[record query]", "CheckFileChanged", [](const base::Error&) { return R{false, false}; }, [&]() -> R {
    const std::string sql = fmt::format("SELECT file_path,identifier,record_time FROM {} WHERE file_path = ?",
                                        getFullTableName(kIndexRecordTable));
    std::optional<VectorIndexRecord> rec;
    auto s = conn_->Query(sql, {filePath}, [&](const sqlite::Stmt& st) -> base::Status {
      if (!rec) rec = VectorIndexRecord{st.Text(0), st.Text(1), st.Int(2)};
      return base::Ok();
    });
    if (!s) {
      lg::Errorf("[codebase]-[storage] [record query] query error: {}, querySQL: {}", s.error().String(), sql);
      recoverAsync(s.error());
      return {false, false};
    }
    if (!rec) return {false, false};
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
    if (now - rec->RecordTime >= IndexRecordMaxAgeSeconds) return {true, true};
    const std::string id = fileHash.empty() ? definition::GetFileId(fileContent) : fileHash;
    return {true, id != rec->Identifier};
  });
}

base::Result<std::optional<StorageChunk>> SqliteVecClient::QueryEmbedding(const std::string& chunkId) {
  using R = base::Result<std::optional<StorageChunk>>;
  if (chunkId.empty()) {
    lg::Error("[codebase]-[storage] [query embedding chunk] chunkId is empty");
    return base::Fail("chunkId is empty");
  }
  return guarded("[query embedding chunk]", "QueryEmbedding", ErrorResult<R>, [&]() -> R {
    std::optional<StorageChunk> out;
    auto s = conn_->Query(
        fmt::format("SELECT chunk_id, embedding FROM {} WHERE chunk_id = ?;", getFullTableName(kEmbeddingTable)),
        {chunkId}, [&](const sqlite::Stmt& st) -> base::Status {
          if (out) return base::Ok();
          StorageChunk c;
          c.ChunkId = st.Text(0);
          c.Embedding = DeserializeFloat32(st.Text(1));
          out = std::move(c);
          return base::Ok();
        });
    if (!s) {
      lg::Errorf("[codebase]-[storage] [query embedding chunk] error: {}", s.error().String());
      return std::unexpected(s.error());
    }
    return out;
  });
}

base::Result<std::vector<VectorIndexRecord>> SqliteVecClient::QueryAllStorageRecords() {
  using R = base::Result<std::vector<VectorIndexRecord>>;
  return guarded("[query all record]", "QueryAllStorageRecords", ErrorResult<R>, [&]() -> R {
    const std::string sql =
        fmt::format("SELECT file_path,identifier,record_time FROM {};", getFullTableName(kIndexRecordTable));
    std::vector<VectorIndexRecord> out;
    auto s = conn_->Query(sql, {}, [&](const sqlite::Stmt& st) -> base::Status {
      out.push_back({st.Text(0), st.Text(1), st.Int(2)});
      return base::Ok();
    });
    if (!s) {
      lg::Errorf("[codebase]-[storage] [query all record] query error: {}, querySQL: {}", s.error().String(), sql);
      recoverAsync(s.error());
      return std::unexpected(s.error());
    }
    return out;
  });
}

}  // namespace kemor::storage::vector
