#include "storage/storage.h"

#include <openssl/evp.h>
#include <snappy.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "base/task_pool.h"
#include "codebase-git/commit/commit_store.h"
#include "codebase-graph/graph/graph_store.h"
#include "common/logging/logging.h"
#include "util/folders.h"

namespace kemor::storage {

namespace fs = std::filesystem;
namespace log = common::logging;

base::Result<std::string> Serialize(const nlohmann::json& value) {
  try {
    auto bytes = nlohmann::json::to_cbor(value);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

base::Result<nlohmann::json> Deserialize(const std::string& bytes) {
  try {
    return nlohmann::json::from_cbor(bytes);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

base::Result<std::string> EncodeJson(const nlohmann::json& value, bool compress) {
  auto s = Serialize(value);
  if (!s || !compress) return s;
  std::string out;
  snappy::Compress(s->data(), s->size(), &out);
  return out;
}

namespace {

// No snappy element writes more than 64 bytes for the 3 it takes (a copy with a two-byte offset).
constexpr size_t kMaxSnappyExpansion = 22;

// Uncompresses into out in one pass; false for damaged bytes. The length header is checked against the
// most the bytes can expand to before it is allocated, so a damaged header cannot claim gigabytes.
bool Unsnappy(const std::string& bytes, std::string* out) {
  size_t n = 0;
  if (!snappy::GetUncompressedLength(bytes.data(), bytes.size(), &n)) return false;
  if (n / kMaxSnappyExpansion > bytes.size()) return false;
  out->resize(n);
  return snappy::RawUncompress(bytes.data(), bytes.size(), out->data());
}

}  // namespace

base::Result<nlohmann::json> DecodeJson(const std::string& bytes, bool compress) {
  if (!compress) return Deserialize(bytes);
  std::string raw;
  if (!Unsnappy(bytes, &raw)) return base::Fail("snappy: corrupt input");
  return Deserialize(raw);
}

namespace {

// A CBOR text string that is the whole of bytes; nullopt for any other item.
std::optional<std::string> CborText(std::string_view bytes) {
  if (bytes.empty() || (static_cast<unsigned char>(bytes[0]) >> 5) != 3) return std::nullopt;
  const unsigned info = static_cast<unsigned char>(bytes[0]) & 31u;
  uint64_t len = info;
  size_t head = 1;
  if (info >= 24) {
    if (info > 27) return std::nullopt;  // chunked or reserved
    const size_t n = size_t{1} << (info - 24);
    if (bytes.size() < 1 + n) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(bytes[1 + i]);
    head = 1 + n;
  }
  if (len != bytes.size() - head) return std::nullopt;
  return std::string(bytes.substr(head));
}

}  // namespace

base::Result<std::optional<std::string>> DecodeJsonString(const std::string& bytes, bool compress) {
  if (!compress) return CborText(bytes);
  thread_local std::string raw;
  if (!Unsnappy(bytes, &raw)) return base::Fail("snappy: corrupt input");
  auto text = CborText(raw);
  if (raw.capacity() > (1u << 20)) std::string().swap(raw);
  return text;
}

namespace {

std::string Hex(const unsigned char* d, unsigned n) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += k[d[i] >> 4];
    out += k[d[i] & 15];
  }
  return out;
}

std::string Digest(const EVP_MD* md, const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, md, nullptr);
  return Hex(out, n);
}

// The last element of a path, trailing separators ignored ("." for an empty path).
std::string Base(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty()) return ".";
  if (s == "/") return "/";
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

std::string GetTableName(const std::string& workspacePath, const std::string& language, const std::string& tableType) {
  const std::string prefix = Digest(EVP_md5(), workspacePath) + "_" + Base(workspacePath);
  return prefix + "|" + language + "|" + tableType;
}

std::string GetCommonTableName(const std::string& workspacePath, const std::string& tableType) {
  return GetTableName(workspacePath, "common", tableType);
}

std::string StorageDir(const std::string& kind, const std::string& version, const std::string& workspacePath) {
  return (fs::path(util::GetZarnHomePath()) / "index" / kind / version /
          (Base(workspacePath) + "_" + Digest(EVP_sha256(), workspacePath)))
      .string();
}

std::string GetGraphDbStoragePath(const std::string& workspacePath) {
  return (fs::path(StorageDir("graph", "v3", workspacePath)) / "graph.db").string();
}

std::vector<std::string> GetBeforeDbStoragePaths(const std::string& workspacePath) {
  return {StorageDir("graph", "v1", workspacePath), StorageDir("graph", "v2", workspacePath)};
}

namespace {

struct Pools {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<codebase_graph::graph::GraphStore>> graph;
  std::map<std::string, std::shared_ptr<codebase_git::commit::CommitStore>> git;
  std::map<std::string, std::shared_ptr<std::mutex>> locks;
  GraphFactory graphFactory;
  GitFactory gitFactory;
  std::chrono::milliseconds wait{3000};
};

Pools& P() {
  static auto* p = new Pools();  // never destroyed: creation tasks may finish while the process exits
  return *p;
}

template <class Store, class Factory>
std::shared_ptr<Store> GetStore(const std::string& path, const std::string& kind, const char* tag,
                                std::map<std::string, std::shared_ptr<Store>> Pools::*pool, Factory factory) {
  std::shared_ptr<std::mutex> lock;
  std::chrono::milliseconds wait;
  {
    std::lock_guard lk(P().mu);
    if (auto it = (P().*pool).find(path); it != (P().*pool).end()) return it->second;
    auto& l = P().locks[path + kind];
    if (!l) l = std::make_shared<std::mutex>();
    lock = l;
    wait = P().wait;
  }
  auto done = std::make_shared<std::promise<std::shared_ptr<Store>>>();
  auto result = done->get_future();
  base::Go([=] {
    std::lock_guard held(*lock);
    {
      std::lock_guard lk(P().mu);
      if (auto it = (P().*pool).find(path); it != (P().*pool).end()) {
        done->set_value(it->second);
        return;
      }
    }
    auto store = factory(path);
    if (!store) {
      log::Errorf("[{}] init DB for workspace {} error: {}", tag, path, store.error());
      done->set_value(nullptr);
      return;
    }
    if (auto s = (*store)->Init(); !s) {
      // A store that did not initialise is not handed out; the next call tries again.
      log::Errorf("[{}] init db error: {}", tag, s.error());
      done->set_value(nullptr);
      return;
    }
    {
      std::lock_guard lk(P().mu);
      (P().*pool)[path] = *store;
    }
    done->set_value(*store);
  });
  if (result.wait_for(wait) != std::future_status::ready) {
    log::Errorf("[{}] timeout waiting for {} creation for workspace {}", tag, kind == "graph" ? "GraphStore" : "GitStore",
                path);
    return nullptr;
  }
  return result.get();
}

}  // namespace

std::shared_ptr<codebase_graph::graph::GraphStore> GetGraphStore(const std::string& workspacePath) {
  GraphFactory f;
  {
    std::lock_guard lk(P().mu);
    f = P().graphFactory;
  }
  if (!f) {
    f = [](const std::string& path) {
      return codebase_graph::graph::NewGraphStoreWithDirAndName(StorageDir("graph", "v3", path), "graph.db", "sqlite", path);
    };
  }
  return GetStore(workspacePath, "graph", "codebase-graph", &Pools::graph, f);
}

std::shared_ptr<codebase_git::commit::CommitStore> GetGitStore(const std::string& workspacePath) {
  GitFactory f;
  {
    std::lock_guard lk(P().mu);
    f = P().gitFactory;
  }
  if (!f) {
    f = [](const std::string& path) {
      return codebase_git::commit::NewSQLiteStoreWithWorkspace(StorageDir("git", "v1", path), "", path);
    };
  }
  return GetStore(workspacePath, "git", "codebase-git", &Pools::git, f);
}

void SetStoreFactories(GraphFactory graph, GitFactory git) {
  std::lock_guard lk(P().mu);
  P().graphFactory = std::move(graph);
  P().gitFactory = std::move(git);
}

void SetStoreWait(std::chrono::milliseconds wait) {
  std::lock_guard lk(P().mu);
  P().wait = wait;
}

}  // namespace kemor::storage
