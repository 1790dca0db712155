#pragma once
// Per-workspace vector stores on sqlite-vec: one SQLite file per workspace and kind holding the
// chunks of the indexed files, one vector per chunk and one record per file. Every operation runs
// under a guard that lets one recovery reopen (or, for a corrupt file, rebuild) the store while no
// operation runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "definition/records.h"
#include "definition/index_records.h"

namespace kemor::storage::sqlite {
class Pool;
class Conn;
}  // namespace kemor::storage::sqlite

namespace kemor::storage::vector {

using definition::QueryCondition;
using definition::SqliteVecRetrieveChunk;
using definition::SqliteVecRetrieveResult;
using definition::StorageChunk;
using definition::VectorIndexRecord;
using definition::VirtualFile;

// Returned by every operation the store guard refuses.
extern const base::Error DatabaseRecoveringError;  // "database is recovering"
// Returned by every operation on a closed client.
extern const base::Error DatabaseClosedError;  // "database is closed"

inline constexpr int DefaultEmbeddingDim = 512;
inline constexpr const char* DefaultVectorVersion = "v6";
inline constexpr int64_t IndexRecordMaxAgeSeconds = 15 * 24 * 3600;

// <home>/index/vector/<version>/<last element>_<md5 of path>[_wiki]/<chat|wiki|completion>.db;
// creates the folders on the way (failures are logged).
std::string GetSqliteVecDbPath(const std::string& workspacePath, const std::string& version, const std::string& mode);
// The embedding service's vector size, 512 when it cannot tell.
int GetEmbeddingDim(const std::string& workspacePath);

class SqliteVecEngine {
 public:
  virtual ~SqliteVecEngine() = default;
  virtual base::Status AutoDelete() = 0;
  // Each path removes the rows of that file and of every file below it as a folder.
  virtual base::Status BatchDelete(const std::vector<std::string>& filePaths) = 0;
  virtual base::Status BatchInsert(const std::vector<StorageChunk>& chunks, const VirtualFile& file,
                                   const std::optional<VectorIndexRecord>& record) = 0;
  virtual base::Status BatchUpdate(const std::vector<StorageChunk>& chunks, const VirtualFile& file) = 0;
  // {record held, changed}.
  virtual std::pair<bool, bool> CheckFileChanged(const std::string& filePath, const std::string& fileContent,
                                                 const std::string& fileHash) = 0;
  virtual base::Status Close() = 0;
  virtual int64_t GetStorageChunkNum() = 0;
  virtual base::Result<std::vector<StorageChunk>> GetStorageFileChunks(const std::string& filePath) = 0;
  virtual int64_t GetStorageFileNum() = 0;
  virtual base::Result<SqliteVecRetrieveResult> Query(QueryCondition condition) = 0;
  virtual base::Result<std::vector<VectorIndexRecord>> QueryAllStorageRecords() = 0;
  virtual base::Result<std::optional<StorageChunk>> QueryEmbedding(const std::string& chunkId) = 0;
  virtual base::Status checkConnection() = 0;
  virtual void recoverDatabase(std::optional<base::Error> failed) = 0;
};

namespace detail {
// Shared holds are taken without waiting and refused while an exclusive holder runs or waits.
class RecoverLock {
 public:
  bool try_lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_ = false;
};
}  // namespace detail

class SqliteVecClient final : public SqliteVecEngine, public std::enable_shared_from_this<SqliteVecClient> {
 public:
  ~SqliteVecClient() override;

  base::Status AutoDelete() override;
  base::Status BatchDelete(const std::vector<std::string>& filePaths) override;
  base::Status BatchInsert(const std::vector<StorageChunk>& chunks, const VirtualFile& file,
                           const std::optional<VectorIndexRecord>& record) override;
  base::Status BatchUpdate(const std::vector<StorageChunk>& chunks, const VirtualFile& file) override;
  std::pair<bool, bool> CheckFileChanged(const std::string& filePath, const std::string& fileContent,
                                         const std::string& fileHash) override;
  base::Status Close() override;
  int64_t GetStorageChunkNum() override;
  base::Result<std::vector<StorageChunk>> GetStorageFileChunks(const std::string& filePath) override;
  int64_t GetStorageFileNum() override;
  base::Result<SqliteVecRetrieveResult> Query(QueryCondition condition) override;
  base::Result<std::vector<VectorIndexRecord>> QueryAllStorageRecords() override;
  base::Result<std::optional<StorageChunk>> QueryEmbedding(const std::string& chunkId) override;
  base::Status checkConnection() override;
  void recoverDatabase(std::optional<base::Error> failed) override;

  const std::string WorkspacePath;
  const std::string DatabasePath;
  const int Dim;
  const std::string Version;
  const std::string Mode;

  int32_t RecoverTimes() const { return recoverTimes_.load(); }
  bool Recovering() const { return recovering_.load(); }
  bool Closed() const { return closed_.load(); }
  // The object name with the store's dimension appended ("chunk_table" -> "chunk_table_512").
  std::string getFullTableName(const std::string& name) const;
  // Runs the empty-record sweep now (tests; the store runs it at most once a day by itself).
  base::Status flushEmptyIndexRecord();

 private:
  friend base::Result<std::shared_ptr<SqliteVecClient>> NewSqliteVecClient(const std::string&, const std::string&,
                                                                          const std::string&, int);
  class Hold;
  SqliteVecClient(std::string workspacePath, std::string databasePath, int dim, std::string version, std::string mode);

  // Life cycle.
  base::Status createDatabase(bool overwrite);
  base::Status createAllTable();
  base::Result<bool> checkTableExists(const std::string& name);
  void startBackground();
  void maybeStartSweep();
  void recoverAsync(base::Error err);
  std::optional<Hold> available(std::string_view tag);
  template <class F, class OnError>
  auto guarded(std::string_view tag, std::string_view function, OnError&& onError, F&& body) -> decltype(body());
  void reportPanic(std::string_view function, const std::vector<std::string>& stacks);

  // Lookups used by several operations; each runs under its own hold.
  base::Result<std::vector<StorageChunk>> queryChunkTable(const QueryCondition& condition);
  base::Result<std::string> queryChunkIntoTempTable(sqlite::Conn& conn, const QueryCondition& condition);
  base::Result<SqliteVecRetrieveResult> queryEmbeddingTable(sqlite::Conn& conn, const QueryCondition& condition,
                                                            const std::string& tempTable);
  base::Result<std::vector<StorageChunk>> queryChunkTableByChunkIds(sqlite::Conn& conn,
                                                                    const std::vector<std::string>& ids);
  std::string buildEmbeddingQuerySql(const QueryCondition& condition, const std::string& tempTable) const;
  void deleteUnreadable(std::vector<std::string> paths);

  std::shared_ptr<sqlite::Pool> conn_;  // written only under the exclusive hold
  detail::RecoverLock recoverMtx_;
  std::atomic<bool> recovering_{false};
  std::atomic<int32_t> recoverTimes_{0};
  std::atomic<bool> closed_{false};
  std::mutex sweepMu_;
  base::TimePoint flushEmptyRecordTimeStamp_;
  base::Context ctx_;  // ends with Close: stops the store's own background work
  base::CancelFunc cancel_;
};

// Finds the open store of (workspace, version, kind, dimension) or opens it. dim -1 takes the open
// store of that workspace, version and kind when there is one, else asks the embedding service.
base::Result<std::shared_ptr<SqliteVecClient>> NewSqliteVecClient(const std::string& workspacePath,
                                                                const std::string& version, const std::string& mode,
                                                                int dim);

// The text of a chunk: lines startLine..endLine of the file, or of the wiki page in "wiki" mode.
base::Result<std::string> ReadContent(const std::string& filePath, uint32_t startLine, uint32_t endLine,
                                      const std::string& mode);
base::Result<std::string> readMemoryByLine(const std::string& filePath, uint32_t startLine, uint32_t endLine);

// Where wiki pages are read from: a page id -> its content, none when there is no such page.
using WikiItemContentFn = std::function<base::Result<std::optional<std::string>>(const std::string& id)>;
void SetWikiItemSource(WikiItemContentFn fn);

// Closes and forgets every open store (tests).
void CloseAllForTest();

}  // namespace kemor::storage::vector
