#include "codebase-graph/graph/graph_store.h"

#include <filesystem>

#include "storage/sqlite/sqlite.h"

namespace kemor::codebase_graph::graph {

namespace {
class SqliteGraphStore : public GraphStore {
 public:
  explicit SqliteGraphStore(std::unique_ptr<storage::sqlite::Conn> c) : conn_(std::move(c)) {}
  base::Status Init() override {
    auto v = conn_->Exec("SELECT sqlite_version();");
    if (!v) return std::unexpected(v.error());
    return base::Ok();
  }

 private:
  std::unique_ptr<storage::sqlite::Conn> conn_;
};
}  // namespace

base::Result<std::shared_ptr<GraphStore>> NewGraphStoreWithDirAndName(const std::string& dir, const std::string& name,
                                                                      const std::string& storeType, const std::string&) {
  if (dir.empty()) return base::Fail("invalid store path");
  if (storeType != "sqlite") return base::Fail("invalid store type");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Failf("failed to create graph store dir: {}", ec.message());
  std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
  auto c = storage::sqlite::Conn::Open((std::filesystem::path(dir) / name).string());
  if (!c) return std::unexpected(c.error());
  return std::shared_ptr<GraphStore>(std::make_shared<SqliteGraphStore>(std::move(*c)));
}

}  // namespace kemor::codebase_graph::graph
