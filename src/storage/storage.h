#pragma once
// The root of the storage layer: the value codec of the key-value store, table and folder naming of
// per-workspace stores, and the pools that create each workspace's graph and commit store once.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::codebase_graph::graph {
class GraphStore;
}
namespace kemor::codebase_git::commit {
class CommitStore;
}

namespace kemor::storage {

inline const base::Error KeyNotFound = base::Error::Sentinel("key not found");

// The key-value store's interface; values are encoded with EncodeData.
class KvStore {
 public:
  virtual ~KvStore() = default;
  virtual base::Status AddTable(const std::string& table) = 0;
  virtual base::Status BatchSet(const std::string& table, const std::map<std::string, std::string>& kv) = 0;
  virtual base::Status BatchSetTTL(const std::string& table, const std::map<std::string, std::string>& kv,
                                   std::chrono::seconds ttl) = 0;
  virtual base::Result<bool> CheckTable(const std::string& table) = 0;
  virtual base::Status Clear() = 0;
  virtual void Close() = 0;
  virtual int64_t Count() = 0;
  virtual base::Status Delete(const std::string& table, const std::string& key) = 0;
  virtual base::Result<std::string> Get(const std::string& table, const std::string& key) = 0;
  virtual bool HasKey(const std::string& table, const std::string& key) = 0;
  virtual base::Result<std::vector<std::string>> PrefixSearch(const std::string& table, const std::string& prefix) = 0;
  virtual base::Result<std::map<std::string, std::string>> PrefixSearchWithValue(const std::string& table,
                                                                                 const std::string& prefix) = 0;
  virtual base::Status RemoveTable(const std::string& table) = 0;
  virtual base::Status Set(const std::string& table, const std::string& key, const std::string& value) = 0;
  virtual base::Status SetTTL(const std::string& table, const std::string& key, const std::string& value,
                              std::chrono::seconds ttl) = 0;
};

// A self-describing encoding (CBOR) of a JSON value; optionally Snappy block-compressed. The flag is
// not recorded: the reader passes the writer's.
base::Result<std::string> Serialize(const nlohmann::json& value);
base::Result<nlohmann::json> Deserialize(const std::string& bytes);
base::Result<std::string> EncodeJson(const nlohmann::json& value, bool compress);
base::Result<nlohmann::json> DecodeJson(const std::string& bytes, bool compress);
// DecodeJson of a value that is a JSON string, without building a JSON value; nullopt when the value is
// anything else (DecodeJson then tells what it is).
base::Result<std::optional<std::string>> DecodeJsonString(const std::string& bytes, bool compress);

template <class T>
base::Result<std::string> EncodeData(const T& value, bool compress) {
  return EncodeJson(nlohmann::json(value), compress);
}
template <class T>
base::Status DecodeData(const std::string& bytes, T* out, bool compress) {
  auto j = DecodeJson(bytes, compress);
  if (!j) return std::unexpected(j.error());
  try {
    j->get_to(*out);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
  return base::Ok();
}

// "<md5 of path>_<last element>|<language>|<table type>".
std::string GetTableName(const std::string& workspacePath, const std::string& language, const std::string& tableType);
std::string GetCommonTableName(const std::string& workspacePath, const std::string& tableType);

// <home>/index/<kind>/<version>/<last element>_<sha256 of path>.
std::string StorageDir(const std::string& kind, const std::string& version, const std::string& workspacePath);
std::string GetGraphDbStoragePath(const std::string& workspacePath);
std::vector<std::string> GetBeforeDbStoragePaths(const std::string& workspacePath);

// The workspace's store, created once and shared; none when creation or its initialisation failed
// (the next call tries again) or took longer than the wait (a later call finds it).
std::shared_ptr<codebase_graph::graph::GraphStore> GetGraphStore(const std::string& workspacePath);
std::shared_ptr<codebase_git::commit::CommitStore> GetGitStore(const std::string& workspacePath);

// For tests: how stores are made, and how long a caller waits (3 s).
using GraphFactory = std::function<base::Result<std::shared_ptr<codebase_graph::graph::GraphStore>>(const std::string&)>;
using GitFactory = std::function<base::Result<std::shared_ptr<codebase_git::commit::CommitStore>>(const std::string&)>;
void SetStoreFactories(GraphFactory graph, GitFactory git);
void SetStoreWait(std::chrono::milliseconds wait);

}  // namespace kemor::storage
