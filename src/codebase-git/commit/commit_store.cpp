#include "codebase-git/commit/commit_store.h"

#include <filesystem>

#include "common/logging/logging.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::codebase_git::commit {

namespace {
class SqliteCommitStore : public CommitStore {
 public:
  explicit SqliteCommitStore(std::unique_ptr<storage::sqlite::Conn> c) : conn_(std::move(c)) {}
  base::Status Init() override {
    auto v = conn_->Exec("SELECT sqlite_version();");
    if (!v) return std::unexpected(v.error());
    return base::Ok();
  }

 private:
  std::unique_ptr<storage::sqlite::Conn> conn_;
};
}  // namespace

base::Result<std::shared_ptr<CommitStore>> NewSQLiteStoreWithWorkspace(const std::string& dir, const std::string& name,
                                                                       const std::string&) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    common::logging::Errorf("Failed to create commit store db dir: {}", dir);
    return base::Failf("failed to create commit store db dir: {}", ec.message());
  }
  auto c = storage::sqlite::Conn::Open((std::filesystem::path(dir) / (name.empty() ? "commit_store.db" : name)).string());
  if (!c) return std::unexpected(c.error());
  if (auto v = (*c)->Exec("SELECT sqlite_version();"); !v) return std::unexpected(v.error());
  return std::shared_ptr<CommitStore>(std::make_shared<SqliteCommitStore>(std::move(*c)));
}

}  // namespace kemor::codebase_git::commit
