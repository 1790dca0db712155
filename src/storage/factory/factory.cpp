#include "storage/factory/factory.h"

#include <filesystem>
#include <mutex>

#include "common/logging/logging.h"
#include "storage/bblotdb/bbolt_store.h"
#include "util/rag/rag.h"

namespace kemor::storage::factory {

namespace log = common::logging;
namespace fs = std::filesystem;

namespace {

std::string MetaDir(const std::string& workDir, bool test) {
  return (fs::path(workDir) / "index" / (test ? "meta_test" : "meta")).string();
}

std::mutex instMu;
std::shared_ptr<KvStore> inst;

}  // namespace

std::string GetStoragePath(const std::string& workDir, const std::string& storeType, bool test) {
  if (storeType != StoreTypeBblotdb) return "";
  return (fs::path(MetaDir(workDir, test)) / StorageVersion).string();
}

void ClearStorageVersion(const std::string& workDir, const std::string& storeType, bool test) {
  if (storeType != StoreTypeBblotdb) return;
  const std::string dir = MetaDir(workDir, test);
  if (auto st = util::rag::ClearIndexDir(dir, StorageVersion); !st) {
    log::Errorf("clear index dir {} error: {}", dir, st.error());
  }
}

base::Result<std::shared_ptr<KvStore>> NewKvStore(const std::string& workDir, const std::string& storeType,
                                                  bool test) {
  const std::string path = GetStoragePath(workDir, storeType, test);
  if (path.empty()) return base::Fail("invalid store path");
  ClearStorageVersion(workDir, storeType, test);
  auto store = bblotdb::NewBboltStoreWithRetry(path, true);
  if (!store) return std::unexpected(store.error());
  return std::shared_ptr<KvStore>(std::move(*store));
}

std::shared_ptr<KvStore> KvStoreInst() {
  std::lock_guard l(instMu);
  return inst;
}

void SetKvStoreInst(std::shared_ptr<KvStore> store) {
  std::lock_guard l(instMu);
  inst = std::move(store);
}

base::Status StartKvStore(const std::string& homeDir) {
  auto store = NewKvStore(homeDir, StoreTypeBblotdb, false);
  if (!store) {
    log::Errorf("Failed to initialize local storage, error: {}", store.error());
    return std::unexpected(store.error());
  }
  SetKvStoreInst(std::move(*store));
  return base::Ok();
}

void StopKvStore() {
  std::shared_ptr<KvStore> store;
  {
    std::lock_guard l(instMu);
    store = std::move(inst);
    inst.reset();
  }
  if (store) store->Close();
}

}  // namespace kemor::storage::factory
