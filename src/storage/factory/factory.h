#pragma once
// Where the key-value store lives and how it is opened, and the process-wide instance.
#include <memory>
#include <string>

#include "base/result.h"
#include "storage/storage.h"

namespace kemor::storage::factory {

inline constexpr const char* StoreTypeBblotdb = "bblotdb";
// The current folder version; its siblings are older versions.
inline constexpr const char* StorageVersion = "v7";

// <work>/index/meta/v7 (meta_test with the test switch) for "bblotdb"; empty for any other type.
std::string GetStoragePath(const std::string& workDir, const std::string& storeType, bool test);

// Removes every folder beside the current version folder; plain files stay. A folder that cannot be
// listed (first start) is logged and ignored.
void ClearStorageVersion(const std::string& workDir, const std::string& storeType, bool test);

// Opens <storage path>/index.db, one retry after a failure; "invalid store path" for other types.
base::Result<std::shared_ptr<KvStore>> NewKvStore(const std::string& workDir, const std::string& storeType, bool test);

// The process-wide store; null until set.
std::shared_ptr<KvStore> KvStoreInst();
void SetKvStoreInst(std::shared_ptr<KvStore> store);

// The kvstore module's start: opens <home>/index/meta/v7/index.db and sets KvStoreInst; a failure is
// logged as "Failed to initialize local storage, error:" and returned. Stop closes and clears it.
base::Status StartKvStore(const std::string& homeDir);
void StopKvStore();

}  // namespace kemor::storage::factory
