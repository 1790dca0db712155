#pragma once
// The share-chunk database: one SQLite file per home folder that remembers, for the id of a chunk's
// text, which workspace's vector store holds its embedding, so equal texts are embedded once. It
// repairs or recreates a broken file, recreates a file that went missing, keeps its rows bounded
// (dropping the least used) and reports statistics; the jobs run every 3, 6 and 12 hours on the
// process clock. Every operation holds the read side of the recovery lock without waiting for it,
// so while a recovery runs or waits, operations are refused with "database is recovering".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "definition/index_records.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::vector::detail {
struct ShareChunkStep;

// A shared pointer read and replaced as one step. (A lock, not std::atomic<std::shared_ptr>: the thread
// sanitizer cannot see the library's own lock bit.)
template <class T>
class SwappedPtr {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return p_;
  }
  void store(std::shared_ptr<T> p) { (void)exchange(std::move(p)); }
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    std::lock_guard lock(mu_);
    std::swap(p, p_);
    return p;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};
}  // namespace kemor::storage::vector::detail

namespace kemor::storage::vector {

using definition::ShareChunkEntity;
using definition::ShareChunkVexumResult;
using definition::StorageChunk;

extern const base::Error ErrShareChunkDataIllegal;  // "data is illegal"

inline constexpr const char* kShareChunkVersion = "v6";
inline constexpr const char* kShareChunkMode = "chat";
// Rows above this count are evicted, this many of the least used at a time.
inline constexpr int64_t kShareChunkMaxRows = 500000;
inline constexpr int64_t kShareChunkDropRows = 50000;

// <home>/index/vector/<version>/.chunks/<completion.db for "completion", else chat.db>; the folders are
// made on the way (failures logged).
std::string GetShareChunkDbPath(const std::string& version, const std::string& mode);

// The embedding of the chunk whose text has that id, from the workspace store that holds it; none
// when no workspace holds it any more.
base::Result<std::optional<StorageChunk>> QueryShareChunk(const std::string& contentChunkId);
// Records where a chunk's embedding lives, unless its text is already known (the first location wins).
base::Status InsertShareChunk(const std::string& contentChunkId, const std::string& chunkId,
                              const std::string& workspacePath, int64_t hitCnt);
// Creates the process-wide client once; the next call tries again after a failure.
base::Status NewGlobalShareChunkClient();

class shareChunkEngine {
 public:
  virtual ~shareChunkEngine() = default;
  virtual base::Status Delete(const ShareChunkEntity& entity) = 0;
  virtual base::Status Insert(const ShareChunkEntity& entity) = 0;
  virtual base::Result<std::optional<StorageChunk>> Query(const std::string& contentChunkId) = 0;
  virtual void recoverDatabase(std::optional<base::Error> failed) = 0;
  virtual void reportVexum() = 0;
};

class shareChunkClient final : public shareChunkEngine, public std::enable_shared_from_this<shareChunkClient> {
 public:
  explicit shareChunkClient(std::string databasePath);
  ~shareChunkClient() override;

  base::Status Delete(const ShareChunkEntity& entity) override;
  base::Status Insert(const ShareChunkEntity& entity) override;
  base::Result<std::optional<StorageChunk>> Query(const std::string& contentChunkId) override;
  void recoverDatabase(std::optional<base::Error> failed) override;
  void reportVexum() override;

  base::Result<std::optional<ShareChunkEntity>> queryShareChunk(const std::string& contentChunkId);
  base::Status insertShareChunk(const std::string& contentChunkId, const std::string& chunkId,
                                const std::string& workspacePath, int64_t hitCnt);
  base::Status incrementShareChunkHitCnt(const ShareChunkEntity& entity);
  void dropData();
  // method "storage_cnt", "hit_cnt" (lo..hi, hi -1 for no upper bound) or "repo_name_top10". A count
  // that cannot be read is an error.
  base::Result<ShareChunkVexumResult> queryShareChunkForVexum(const std::string& method, int64_t lo, int64_t hi);
  base::Status createDatabase(bool overwrite);
  base::Status checkConnection();

  // Starts the 3-, 6- and 12-hour jobs on the process clock.
  void startBackground();
  // Ends the jobs and waits for the tasks the client started (the process-wide client never stops).
  void stop();

  const std::string DatabasePath;
  int32_t RecoverTimes() const { return recoverTimes_.load(); }
  bool Recovering() const { return recovering_.load(); }

 private:
  using Step = detail::ShareChunkStep;
  class Hold;
  std::optional<Hold> available(const Step& step);
  template <class R, class Body>
  R guarded(const Step& step, R refused, Body&& body);
  base::Result<bool> checkShareChunkTableExists();
  base::Status createShareChunkTable();
  base::Status writeOne(const Step& step, const std::string& sql, sqlite::Args args, bool recoverOnFailure);
  void rebuildMissingFile();
  void reportPanic(std::string_view function, const std::string& stacks);
  // Runs fn in a task of its own unless the client stopped.
  void spawn(std::function<void(shareChunkClient&)> fn);
  void recoverAsync(base::Error err);

  detail::SwappedPtr<sqlite::Pool> conn_;
  std::shared_mutex recoverMtx_;
  // One writer at a time: writers queue here instead of holding pooled connections while SQLite's
  // busy handler makes them sleep, so lookups keep their connections.
  std::mutex writeMu_;
  std::atomic<bool> recovering_{false};
  std::atomic<int32_t> recoverTimes_{0};
  std::atomic<int64_t> rounds_{0};
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;
  bool stopped_ = false;
};

// Tests: the process-wide client, if any; forgetting it (its jobs end); a hook run at the start of
// every guarded operation with the operation's name (a throw there is a fault inside the operation).
std::shared_ptr<shareChunkClient> GlobalShareChunkClientForTest();
void ResetShareChunkForTest();
void SetShareChunkFaultHookForTest(std::function<void(std::string_view function)> hook);

}  // namespace kemor::storage::vector
