#pragma once
// Helpers shared by the store's source files.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <exception>
#include <functional>
#include <optional>

#include "base/error.h"
#include "core/stable/stable.h"
#include "common/logging/logging.h"
#include "storage/sqlite/sqlite.h"
#include "storage/vector/vector.h"

namespace kemor::storage::vector::detail {

namespace lg = common::logging;

inline constexpr const char* kChunkTable = "chunk_table";
inline constexpr const char* kChunkFilePathIndex = "chunk_file_path_index";
inline constexpr const char* kEmbeddingTable = "embedding_table";
inline constexpr const char* kIndexRecordTable = "index_record";

// Little-endian 32-bit floats, four bytes each.
std::string SerializeFloat32(const std::vector<float>& v);
std::vector<float> DeserializeFloat32(std::string_view bytes);

// The chunk row selection and its reading.
inline constexpr const char* kChunkColumns =
    "chunk_id, file_path, file_name, start_line, end_line, start_offset, end_offset";
StorageChunk ReadChunkRow(const sqlite::Stmt& s);

// A condition matching one file's rows and, when the path names a folder, the rows below it:
// "(file_path = ? OR (file_path >= ? AND file_path < ?))" with its three values. No wildcards.
struct PathMatch {
  std::string sql;
  sqlite::Args args;
};
PathMatch FileOrFolderMatch(const std::string& path);
// "%<text with % _ \ escaped>%" for LIKE ... ESCAPE '\'.
std::string ContainsPattern(std::string_view text);

// Whether the database holds a table of that name.
base::Result<bool> TableExists(sqlite::Pool& pool, const std::string& table);

// Lowers a recovery count by one, never below 0.
void ForgiveOneRecovery(std::atomic<int32_t>& recoverTimes);

// True for SQLite's corruption results (SQLITE_CORRUPT, SQLITE_NOTADB).
bool IsCorruption(const base::Error& err);
bool IsBusy(const base::Error& err);

// One transaction on one pooled connection: BEGIN IMMEDIATE, body, COMMIT; rolled back when the body
// fails or throws, or the commit fails. The stage tells the caller which step failed.
enum class TxStage { Begin, Body, Commit };
struct TxFailure {
  TxStage stage;
  base::Error err;
};
std::optional<TxFailure> RunTx(sqlite::Pool& pool, const std::function<base::Status(sqlite::Conn&)>& body,
                               std::string_view rollbackLog);

// The message of the exception in flight.
std::string ExceptionText(const std::exception_ptr& p);

}  // namespace kemor::storage::vector::detail

namespace kemor::storage::vector {

class SqliteVecClient::Hold {
 public:
  explicit Hold(detail::RecoverLock* l) : l_(l) {}
  Hold(Hold&& o) noexcept : l_(std::exchange(o.l_, nullptr)) {}
  Hold(const Hold&) = delete;
  ~Hold() { release(); }
  void release() {
    if (l_) std::exchange(l_, nullptr)->unlock_shared();
  }

 private:
  detail::RecoverLock* l_;
};


// Runs body under the store guard. A refused call (recovery running or waiting, store closed) and a
// crash inside are answered with onError(error); a crash is also logged and reported, and the file
// is reopened.
template <class F, class OnError>
auto SqliteVecClient::guarded(std::string_view tag, std::string_view function, OnError&& onError, F&& body)
    -> decltype(body()) {
  using R = decltype(body());
  auto hold = available(tag);
  if (!hold) return onError(closed_.load() ? DatabaseClosedError : DatabaseRecoveringError);
  std::vector<std::string> stacks;
  std::string crash;
  std::optional<R> out;
  try {
    out.emplace(body());
  } catch (...) {
    crash = detail::ExceptionText(std::current_exception());
    detail::lg::Errorf("[codebase]-[storage] {} panic, database path: {}, panic: {}", tag, DatabasePath, crash);
    stacks.push_back(core::stable::CaptureStack());
  }
  hold->release();
  if (!stacks.empty()) {
    reportPanic(function, stacks);
    recoverAsync(base::Error("file is not a database"));
    return onError(base::Errorf("internal error: {} crashed: {}", function, crash));
  }
  return std::move(*out);
}

// onError of operations that return a Result: the error itself.
template <class R>
R ErrorResult(const base::Error& e) {
  return std::unexpected(e);
}

}  // namespace kemor::storage::vector

