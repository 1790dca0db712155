#pragma once
// The hashed picture of one folder on disk: one node per file and folder that the ignore functions let in,
// within limits on depth and counts. Every node carries two SHA-256 hashes written as 64 lower-case hex
// digits: Hash covers indexed content only, RHash everything below the node, so two trees compare at any
// folder by one string. A folder's hashes digest the concatenated hash texts of its children in byte order
// of their paths. Trees are built from disk (Build, reusing an older tree's hashes where a file's
// modification time and size are unchanged), read and written as the tree file (SaveToFile/LoadFromFile),
// looked up, listed and cloned.
//
// Locking: each tree has one read-write lock. The public operations (Build, Destroy, FindNode, Iter,
// Clone, Count, GetVersion, Stringify, LsTree, GetAllLeafNode, GetRelPathLeafNode, Set*IgnoreFunc) take
// it for their whole run. The lower-case operations are the unlocked forms for code that changes trees
// step by step: the caller holds the write lock to change a tree, the read lock to look. Nodes handed out
// belong to the tree; keep the tree (its shared_ptr) while reading them, and never change them.

#include <sys/stat.h>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "tree/mtree/helper/ignore/ignore.h"

namespace kemor::common::logging {
class Logger;
}

namespace kemor::tree::mtree {

inline constexpr char kNodeTypeRoot[] = "root";
inline constexpr char kNodeTypeDir[] = "node";
inline constexpr char kNodeTypeLeaf[] = "leaf";

// FileType bits of a leaf.
inline constexpr uint32_t FileTypeBinary = 2;
inline constexpr uint32_t FileTypeLarge = 4;  // over LargeFileSize bytes, or a minified front-end file

// A leaf above this many bytes gets FileTypeLarge (the classification of util/file_kind calls a file
// large from this size on: the two thresholds differ by one byte on purpose).
inline constexpr int64_t LargeFileSize = 1048576;

inline constexpr int64_t DefaultMaxDepth = 100;
inline constexpr int64_t DefaultMaxFileNum = 250000;
inline constexpr int64_t DefaultMaxIndexingFileNum = 100000;
inline constexpr int64_t DefaultMaxDirFileNum = 10000;
inline constexpr int64_t DefaultMaxIndexingDirFileNum = 1000;

using helper::ignore::IgnoreFunc;
using helper::ignore::IgnoreStampFunc;
using helper::ignore::StatDirEntry;

struct MerkleNode {
  std::string RelativePath;  // "/"-separated, relative to the tree's root folder; "." for the root
  std::string Hash;          // indexed content only; may be empty
  std::string RHash;         // everything below the node
  bool Indexing = false;
  std::string Type;          // kNodeTypeRoot, kNodeTypeDir, kNodeTypeLeaf; empty before a build
  uint32_t FileType = 0;     // FileTypeBinary | FileTypeLarge, leaves only
  int64_t MTime = 0;         // leaves: modification time in whole ms since the Unix epoch
  int64_t Size = 0;          // leaves: size in bytes; with MTime decides whether stored hashes are reused
  std::vector<MerkleNode> Children;  // sorted by RelativePath whenever the folder's hashes are computed

  // Leaves below (or this leaf), only indexing ones when asked; a folder's own flag is not looked at.
  int64_t GetLeafNodeNumber(bool indexing) const;
  std::vector<const MerkleNode*> GetAllLeafNode(bool indexing) const;
  // Copies Hash, RHash, FileType, MTime and Size from src; both must be leaves of equal path and Indexing.
  base::Status copyLeafNodeValue(const MerkleNode& src);
  // A copy; with onlyIndexing, non-indexing nodes and folders left empty are dropped (the root is kept).
  // False when the node itself is dropped.
  bool clone(bool onlyIndexing, MerkleNode& out) const;
  // Whether a leaf's file changed since it was hashed (fileInfo may be null: the file is stat'ed).
  base::Result<bool> FileChanged(const std::string& rootPath, const struct stat* fileInfo) const;
};

// Results of the hash functions.
struct LeafHashResult {
  std::string Hash, RHash;
  uint32_t FileType = 0;
  int64_t MTime = 0;
  int64_t Size = 0;
  std::string Content;  // the bytes of an indexing leaf
};
struct NonLeafHashResult {
  std::string Hash, RHash;
};

// Memory estimate of a tree.
struct MemoryStats {
  int64_t TotalNodes = 0, FileNodes = 0, DirNodes = 0, TotalMemoryBytes = 0, MemoryPerNode = 0;
  std::string FormattedSize;
};

// A counter that copies by value and may be read while a build runs.
class TreeCounter {
 public:
  TreeCounter(int64_t v = 0) : v_(v) {}
  TreeCounter(const TreeCounter& o) : v_(o.load()) {}
  TreeCounter& operator=(const TreeCounter& o) {
    v_.store(o.load(), std::memory_order_relaxed);
    return *this;
  }
  TreeCounter& operator=(int64_t v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  TreeCounter& operator+=(int64_t d) {
    v_.fetch_add(d, std::memory_order_relaxed);
    return *this;
  }
  TreeCounter& operator-=(int64_t d) { return *this += -d; }
  int64_t load() const { return v_.load(std::memory_order_relaxed); }
  operator int64_t() const { return load(); }

 private:
  std::atomic<int64_t> v_;
};

class MerkleTree;
using Option = std::function<void(MerkleTree&)>;

class MerkleTree {
 public:
  MerkleTree();
  // Copies every field but the lock (the copy gets its own).
  MerkleTree(const MerkleTree& o);
  MerkleTree& operator=(const MerkleTree& o);

  std::shared_ptr<MerkleNode> Root;
  std::string RootPath;
  TreeCounter DirNum, FileNum, IndexingFileNum;
  int64_t MaxDepth = 0, MaxFileNum = 0, MaxIndexingFileNum = 0, MaxDirFileNum = 0, MaxIndexingDirFileNum = 0;
  IgnoreFunc IndexIgnoreFunc, BaseIgnoreFunc;
  // The stamp of the two ignore functions (null: none); set with the default functions, cleared when one is
  // replaced. IgnoreStampBuilt is the stamp this tree was built at (0: unknown, e.g. read from the tree file).
  IgnoreStampFunc IgnoreStamp;
  uint64_t IgnoreStampBuilt = 0;
  std::shared_ptr<const common::logging::Logger> Logger;
  bool EnablesSimHash = false;
  // The similarity hasher and cache as JSON text ("null" when absent), carried through the tree file.
  std::string SimHasher = "null";
  std::string SimHashCache = "null";

  void SetIndexIgnoreFunc(IgnoreFunc fn);
  void SetBaseIgnoreFunc(IgnoreFunc fn);
  void SetIgnoreStamp(IgnoreStampFunc fn);

  // Walks RootPath and replaces Root with the result; oldTree (may be null, read without its lock) lends
  // the hashes of files whose modification time and size are unchanged.
  base::Status Build(const MerkleTree* oldTree);
  // Empties every folder's child list; the root keeps its own fields.
  void Destroy();

  // (DirNum, FileNum, IndexingFileNum).
  std::tuple<int64_t, int64_t, int64_t> Count() const;
  // The first 7 characters of the root's RHash, "0000000" when it has none.
  std::string GetVersion() const;
  const MerkleNode* FindNode(std::string_view relativePath) const;
  // Calls fn on every node in pre-order; the first error stops the walk and is returned.
  base::Status Iter(const std::function<base::Status(const MerkleNode&)>& fn) const;
  // The root node as JSON, each line prefixed and indented per level; "null" without a root.
  std::string Stringify(std::string_view prefix, std::string_view indent) const;
  // One line per node but the root: "FILE"/"DIR" padded to 8, the path padded to 80, 12 characters of RHash.
  std::string LsTree() const;
  // An independent copy (only indexing nodes when asked) with recounted counters and no similarity state.
  std::shared_ptr<MerkleTree> Clone(bool onlyIndexing) const;
  // Clone(false) keeping the similarity state.
  std::shared_ptr<MerkleTree> CloneWithSimHash() const;
  std::vector<const MerkleNode*> GetAllLeafNode(bool indexing) const;
  std::vector<const MerkleNode*> GetRelPathLeafNode(std::string_view relativePath, bool indexing) const;
  // No lock: call on a tree no writer changes.
  MemoryStats GetMemoryStats() const;
  // The estimate as text lines; the comparison first returns free memory to the system, then sets the
  // estimate beside the allocator's figures (glibc mallinfo2) and the peak resident size.
  void PrintMemoryStats(FILE* out = stdout) const;
  void CompareWithSystemMemory(FILE* out = stdout) const;

  // ---- unlocked forms ----
  const MerkleNode* findNode(std::string_view relativePath) const;
  MerkleNode* findNode(std::string_view relativePath);
  MerkleNode* findParentNode(const MerkleNode* target);
  static MerkleNode* findParentNodeRecursive(MerkleNode* current, const MerkleNode* target);
  static int64_t getNodeDepth(const MerkleNode* node);
  // (dirCount, fileCount, indexingFileCount); the root is not a directory.
  static std::tuple<int64_t, int64_t, int64_t> countNodesInSubtree(const MerkleNode* node);
  // Installs children (pass the node's own list to re-hash in place) and re-hashes the node.
  base::Status updateNodeHash(MerkleNode* node, std::vector<MerkleNode> children, const struct stat* fileInfo,
                              const MerkleTree* oldTree);
  base::Status updateLeafNodeHash(MerkleNode* node, const std::string& fullPath, const struct stat* fileInfo,
                                  const MerkleTree* oldTree);
  // Re-hashes every ancestor of node, nearest first.
  base::Status updateParentHashes(MerkleNode* node);
  // Re-hashes start and then every ancestor.
  base::Status recursiveUpdateParentHash(MerkleNode* start);
  // Unlinks node from its parent; counters and hashes are the caller's.
  base::Status removeNodeFromParent(MerkleNode* node);
  static void destroyNodeRecursive(MerkleNode* node);
  base::Status computeNodeHash(MerkleNode* node, const struct stat* fileInfo);
  base::Status computeIndexingLeafHashes(const std::string& filePath, MerkleNode* node, const struct stat* fileInfo);
  base::Status computeNonIndexingLeafHashes(const std::string& filePath, MerkleNode* node, const struct stat* fileInfo);

  // The walk of one entry during a build; parent (may be null) counts the files of the enclosing folder.
  struct nodeInfo {
    MerkleNode* node = nullptr;
    int64_t indexingFileNum = 0;
    int64_t fileNum = 0;
  };
  // The node made for relativePath, or nullopt without error when the entry is left out.
  base::Result<std::optional<MerkleNode>> buildMerkleTree(const std::string& relativePath, const MerkleTree* oldTree,
                                                          nodeInfo* parent, const struct stat* fileInfo);
  std::shared_ptr<MerkleTree> clone(bool onlyIndexing) const;
  void recalculateCounts();
  // Takes the defaults for limits of zero or below and for absent functions and logger.
  void applyDefaults();

  std::shared_mutex& mtx() const { return mtx_; }
  const common::logging::Logger& log() const;

 private:
  // The walk of one entry with its counterpart in the old tree already found (null: none).
  // full is the entry's path joined to RootPath (empty: joined here).
  base::Result<std::optional<MerkleNode>> buildEntry(const std::string& relativePath, const MerkleTree* oldTree,
                                                     const MerkleNode* oldNode, nodeInfo* parent, const struct stat* fileInfo,
                                                     std::string full = {});
  // The leaf rule with the old leaf at the same path (may be null); read, when given, holds the file's bytes.
  base::Status hashLeafFromOld(MerkleNode* node, const struct stat& st, const MerkleNode* old, const std::string* read = nullptr);
  // Reads the file's st_size bytes into leafBytes_.
  base::Status readLeaf(const std::string& full, const struct stat& st);
  // Hashes a leaf from disk, or from read (the whole file) when given.
  base::Status hashLeaf(MerkleNode* node, const struct stat& st, const std::string* read);

  bool reuseVerdicts_ = false;  // during Build: the old tree's ignore verdicts hold for unchanged entries
  std::string leafBytes_;       // during Build: the bytes of the leaf being hashed

  mutable std::shared_mutex mtx_;
};

// A tree of rootPath with the options applied in order, limits of zero or below at their defaults and the
// default ignore functions where none is given. Its root is an empty node until Build.
std::shared_ptr<MerkleTree> NewMerkleTree(const std::string& rootPath, const std::vector<Option>& opts = {});
Option WithIndexIgnoreFunc(IgnoreFunc fn);
Option WithBaseIgnoreFunc(IgnoreFunc fn);
// After the ignore functions: their stamp.
Option WithIgnoreStamp(IgnoreStampFunc fn);
Option WithLogger(std::shared_ptr<const common::logging::Logger> logger);
Option WithMaxDepth(int64_t n);
Option WithMaxFileNum(int64_t n);
Option WithMaxIndexingFileNum(int64_t n);
Option WithMaxDirFileNum(int64_t n);
Option WithMaxDirIndexingFileNum(int64_t n);
Option WithDefaultSimHashOptions();
Option WithDisableSimHash();

// A temporary tree holding node as the only child of a "." root, for rebuilding one folder.
std::shared_ptr<MerkleTree> buildSubMerkleTree(const std::string& originRootPath, MerkleNode node);

// Hash functions. fileInfo may be null: the file is stat'ed (links followed).
std::string Sha256Hex(std::string_view data);
base::Result<LeafHashResult> ComputeIndexingLeafHashResult(const std::string& filePath, const struct stat* fileInfo);
base::Result<LeafHashResult> ComputeNonIndexingLeafHashResult(const std::string& filePath, const MerkleNode& node,
                                                             const struct stat* fileInfo);
NonLeafHashResult ComputeNonLeafHashResult(const MerkleNode& node);
// Fills one node's hashes; folders are sorted and hashed from their children (children first is the caller's).
base::Status ComputeNodeHash(const std::string& rootPath, MerkleNode* node, const struct stat* fileInfo);
uint32_t ComputeFileType(std::string_view filePath, std::string_view content, const struct stat* fileInfo);
uint32_t ComputeFileTypeFromBytes(std::string_view filePath, std::string_view content);

// Pre-order walk; the first error stops it.
base::Status iter(const MerkleNode* node, const std::function<base::Status(const MerkleNode&)>& fn);

// The tree file: indented JSON, or compact JSON compressed with Zstandard. Written to a temporary file in
// the same folder, synced, then renamed over filePath.
base::Status SaveToFile(const MerkleTree* t, const std::string& filePath, bool compress);
base::Result<std::shared_ptr<MerkleTree>> LoadFromFile(const std::string& filePath, bool decompress);
base::Result<std::string> compressData(std::string_view data);
base::Result<std::string> decompressData(std::string_view data);
// The tree file's text (the same bytes SaveToFile writes before compression).
base::Result<std::string> MarshalTree(const MerkleTree& t, bool indent);
base::Result<std::shared_ptr<MerkleTree>> UnmarshalTree(std::string_view text);

// "0 B", "%d B", "%.2f KB/MB/GB".
std::string formatBytes(int64_t bytes);

void to_json(nlohmann::json& j, const MerkleNode& n);
void from_json(const nlohmann::json& j, MerkleNode& n);
void to_json(nlohmann::json& j, const MerkleTree& t);
void from_json(const nlohmann::json& j, MerkleTree& t);

}  // namespace kemor::tree::mtree
