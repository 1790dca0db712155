#pragma once
// The hashed tree record of a workspace: nodes with relative paths, hashes, types and modification
// times. Least form: the record, its counts, its JSON and the node hash; building and refreshing trees
// from the file system belong to the tree manager, which is not built yet.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"

namespace kemor::tree::mtree {

inline constexpr char kNodeTypeRoot[] = "root";
inline constexpr char kNodeTypeDir[] = "node";
inline constexpr char kNodeTypeLeaf[] = "leaf";

struct MerkleNode {
  std::string RelativePath;
  std::string Hash;
  std::string RHash;
  bool Indexing = false;
  std::string Type;
  std::string FileType;
  int64_t MTime = 0;  // Unix ms
  std::vector<MerkleNode> Children;
};

struct MerkleTree {
  std::shared_ptr<MerkleNode> Root;
  std::string RootPath;
  int64_t DirNum = 0;
  int64_t FileNum = 0;
  int64_t IndexingFileNum = 0;
  int64_t MaxDepth = 0;
  int64_t MaxFileNum = 0;

  // (directories, files, indexing files) of the nodes; only "node" entries count as directories.
  std::tuple<int64_t, int64_t, int64_t> Count() const;
  // Sets the three counts from the nodes.
  void Recount();
};

// Recomputes one node's hash in place: a leaf from its file under rootPath (content when indexed, else
// its path; also its modification time), a directory or root from its children sorted by path.
base::Status ComputeNodeHash(const std::string& rootPath, MerkleNode& node);

void to_json(nlohmann::json& j, const MerkleNode& n);
void from_json(const nlohmann::json& j, MerkleNode& n);
void to_json(nlohmann::json& j, const MerkleTree& t);
void from_json(const nlohmann::json& j, MerkleTree& t);

}  // namespace kemor::tree::mtree
