#pragma once
// The key-value store of the indexes: named tables (buckets) of byte-ordered keys in one SQLite file,
// values encoded with the storage codec (Snappy on), and an LRU cache of decoded values in front.
// One writer connection beside a pool of readers (WAL); concurrent batched writes share one
// transaction. An exclusive file lock keeps other processes out while the store is open.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/storage.h"

namespace kemor::storage::bblotdb {

struct Options {
  // How long opening waits for the file lock held by another process.
  std::chrono::milliseconds lockTimeout{3000};
  size_t cacheEntries = 1000;
  // Batched writes: at most this many calls share a transaction, waiting at most maxBatchDelay.
  size_t maxBatchSize = 1000;
  std::chrono::milliseconds maxBatchDelay{10};
  // Tests: runs in Get between reading the file and filling the cache.
  std::function<void()> afterReadHook;
};

// Payload of the error of a batched write that wrote some entries and skipped others.
struct BatchFailure {
  size_t failed = 0;
  size_t total = 0;
};

// The payload of "bucket <name> not found".
struct BucketNotFound {
  std::string table;
};

// Returned by operations on a store whose file is closed.
inline const base::Error ErrDbNil = base::Error::Sentinel("db is nil");

// One entry of a typed batch: the key and its value, or why the value could not be made.
struct Entry {
  std::string key;
  base::Result<nlohmann::json> value;
};

class BboltStore : public storage::KvStore {
 public:
  ~BboltStore() override;
  BboltStore(const BboltStore&) = delete;
  BboltStore& operator=(const BboltStore&) = delete;

  // storage::KvStore: values are strings (stored as encoded JSON strings).
  base::Status AddTable(const std::string& table) override;
  base::Status BatchSet(const std::string& table, const std::map<std::string, std::string>& kv) override;
  // The time to live is accepted and not applied: entries live until deleted.
  base::Status BatchSetTTL(const std::string& table, const std::map<std::string, std::string>& kv,
                           std::chrono::seconds ttl) override;
  base::Result<bool> CheckTable(const std::string& table) override;
  // Empties every table (the tables stay) and the cache.
  base::Status Clear() override;
  void Close() override;
  // Bytes the file spans (pages times page size), free pages included; 0 when closed.
  int64_t Count() override;
  base::Status Delete(const std::string& table, const std::string& key) override;
  base::Result<std::string> Get(const std::string& table, const std::string& key) override;
  bool HasKey(const std::string& table, const std::string& key) override;
  base::Result<std::vector<std::string>> PrefixSearch(const std::string& table, const std::string& prefix) override;
  base::Result<std::map<std::string, std::string>> PrefixSearchWithValue(const std::string& table,
                                                                         const std::string& prefix) override;
  base::Status RemoveTable(const std::string& table) override;
  base::Status Set(const std::string& table, const std::string& key, const std::string& value) override;
  base::Status SetTTL(const std::string& table, const std::string& key, const std::string& value,
                      std::chrono::seconds ttl) override;

  // Typed values, carried as JSON.
  base::Status SetValue(const std::string& table, const std::string& key, const nlohmann::json& value,
                        std::chrono::seconds ttl = {});
  base::Result<nlohmann::json> GetValue(const std::string& table, const std::string& key);
  // Writes every entry it can; when some fail the others are still written and the error carries a
  // BatchFailure with the count.
  base::Status BatchSetValues(const std::string& table, std::vector<Entry> entries, std::chrono::seconds ttl = {});
  // Values that do not decode are logged and left out.
  base::Result<std::map<std::string, nlohmann::json>> PrefixSearchValues(const std::string& table,
                                                                        const std::string& prefix);

  template <class T>
  base::Status SetAs(const std::string& table, const std::string& key, const T& value) {
    auto j = ToJson(value);
    if (!j) return std::unexpected(EncodeFailed(j.error()));
    return SetValue(table, key, *j);
  }
  template <class T>
  base::Status GetAs(const std::string& table, const std::string& key, T* target) {
    auto j = GetValue(table, key);
    if (!j) return std::unexpected(j.error());
    try {
      j->get_to(*target);
    } catch (const std::exception& e) {
      return base::Fail(e.what());
    }
    return base::Ok();
  }
  template <class T>
  base::Status BatchSetAs(const std::string& table, const std::map<std::string, T>& values,
                          std::chrono::seconds ttl = {}) {
    std::vector<Entry> entries;
    entries.reserve(values.size());
    for (const auto& [k, v] : values) entries.push_back(Entry{k, ToJson(v)});
    return BatchSetValues(table, std::move(entries), ttl);
  }
  template <class T>
  base::Result<std::map<std::string, T>> PrefixSearchAs(const std::string& table, const std::string& prefix) {
    auto all = PrefixSearchValues(table, prefix);
    if (!all) return std::unexpected(all.error());
    std::map<std::string, T> out;
    for (auto& [k, j] : *all) {
      try {
        out.emplace(k, j.template get<T>());
      } catch (const std::exception& e) {
        LogDecodeFailed(e.what());
      }
    }
    return out;
  }

  const std::string& databaseFilePath() const;

 private:
  // One key's stored bytes.
  base::Result<std::string> ReadBytes(const std::string& table, const std::string& key);
  friend base::Result<std::shared_ptr<BboltStore>> NewBboltStoreWithRetry(const std::string&, bool, Options);
  struct Impl;
  explicit BboltStore(std::unique_ptr<Impl> impl);

  template <class T>
  static base::Result<nlohmann::json> ToJson(const T& value) {
    try {
      return nlohmann::json(value);
    } catch (const std::exception& e) {
      return base::Fail(e.what());
    }
  }
  // Logs "Cannot convert object to []byte: <cause>" and gives the cause back.
  static base::Error EncodeFailed(const base::Error& cause);
  static void LogDecodeFailed(const std::string& cause);

  std::unique_ptr<Impl> impl_;
};

// Opens or creates <folder>/index.db. A file that proves damaged is removed; with `retry` one more
// attempt follows any failure. A lock held elsewhere past lockTimeout fails with "timeout" and
// never removes the file.
base::Result<std::shared_ptr<BboltStore>> NewBboltStoreWithRetry(const std::string& folder, bool retry,
                                                                  Options opts = {});

}  // namespace kemor::storage::bblotdb
