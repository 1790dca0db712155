#pragma once
// The chat database <home>/cache/db/local.db: opening, schema, upgrades, recovery and closing.
#include <memory>
#include <string>

#include "base/result.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {

class ChatSessionOrmTemplate;
class ChatRecordOrmTemplate;
class ChatMessageOrmTemplate;
class TaskTreeOrmTemplate;
class SupabaseTokenOrmTemplate;
class ChatSnapshotOrmTemplate;
class ChatWorkingSpaceFileOrmTemplate;
class ChatWorkingSpaceFileReferenceOrmTemplate;

// Maintenance of the open database.
class ChatDbServiceTemplate {
 public:
  explicit ChatDbServiceTemplate(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}
  base::Status ExecuteDBVacuum();

 private:
  std::shared_ptr<sqlite::Pool> pool_;
};

// Opens <home>/cache/db/local.db.
base::Status InitDatabase();
// Opens (creating, migrating, upgrading or rebuilding) the database at `path`.
base::Status InitDatabaseWithPath(const std::string& path);
// Closes the pool when one is open; the access objects go with it.
void Close();

// Whether `table` has `column`; fails while the database is closed.
base::Result<bool> IsColumnExists(const std::string& table, const std::string& column);

// The shared connection pool (null while closed) and the folder of the database file.
std::shared_ptr<sqlite::Pool> DataSource();
std::string DbFileDir();

// The access objects; null while the database is closed.
std::shared_ptr<ChatSessionOrmTemplate> ChatSessionTemplate();
std::shared_ptr<ChatRecordOrmTemplate> ChatRecordTemplate();
std::shared_ptr<ChatMessageOrmTemplate> ChatMessageTemplate();
std::shared_ptr<TaskTreeOrmTemplate> TaskTreeTemplate();
std::shared_ptr<SupabaseTokenOrmTemplate> SupabaseTokenTemplate();
std::shared_ptr<ChatSnapshotOrmTemplate> ChatSnapshotTemplate();
std::shared_ptr<ChatWorkingSpaceFileOrmTemplate> ChatWorkingSpaceFileTemplate();
std::shared_ptr<ChatWorkingSpaceFileReferenceOrmTemplate> ChatWorkingSpaceFileReferenceTemplate();
std::shared_ptr<ChatDbServiceTemplate> ChatDbTemplate();

namespace detail {
// Exposed for tests: crash recovery of the file at `path` after `cause`.
base::Status RecoverCrash(const std::string& path, const base::Error& cause);
// Exposed for tests: the one-time copy from <cache>/db/local.db to <home>/cache/db/local.db.
void MigrateFromCacheDir(const std::string& cache_dir, const std::string& home_dir);
}  // namespace detail

}  // namespace kemor::storage::database
