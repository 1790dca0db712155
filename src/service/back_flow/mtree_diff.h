#pragma once
// Differences between two workspace trees by relative path, and the inverse: rebuilding the new tree
// from the old one and a difference (the self-check of debug mode).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tree/mtree/mtree.h"

namespace kemor::service::back_flow {

using tree::mtree::MerkleNode;
using tree::mtree::MerkleTree;

struct MTreeDiff {
  std::vector<MerkleNode> AddedNodes;
  std::vector<MerkleNode> DeletedNodes;
  std::vector<MerkleNode> ModifiedNodes;
  int64_t Timestamp = 0;  // Unix ms
  std::string SrcRootHash;
  std::string DstRootHash;
  int64_t WorkspaceFileCount = 0;
  int64_t WorkspaceDirCount = 0;

  int64_t GetNodeCount() const;
  bool IsEmptyDiff() const;
  // {"added":a,"deleted":d,"modified":m,"total":t,"diff_ratio":r.rr}; the ratio is 0.00 when the tree is empty.
  std::string GetDiffSummary() const;
};
// JSON text of a difference (the three lists always written as lists).
std::string ToJson(const MTreeDiff& d);
base::Result<MTreeDiff> ParseMTreeDiff(const std::string& text);

MTreeDiff emptyMTreeDiff(const std::string& rootHash, int64_t fileCount, int64_t dirCount);

// Added, deleted and modified nodes (each with its subtree), sorted by path; with check, the new tree
// must be rebuilt exactly from the old one and the difference.
base::Result<MTreeDiff> CalculateMTreeDiffWithCheck(const MerkleTree* oldTree, const MerkleTree* newTree, bool check);
// The old tree with the difference applied, folder hashes recomputed and counts recounted. A
// destination hash that does not match gives the tree together with the error.
struct RestoredTree {
  std::shared_ptr<MerkleTree> tree;
  std::optional<base::Error> err;
};
RestoredTree RestoreTreeFromDiff(const MerkleTree* oldTree, const MTreeDiff* diff);

std::pair<bool, std::string> treesEqual(const MerkleTree* t1, const MerkleTree* t2);
std::pair<bool, std::string> nodesEqual(const MerkleNode* n1, const MerkleNode* n2);

// Tree edits by exact relative path.
base::Status removeNodeFromTree(MerkleTree& t, const std::string& path);
base::Status updateNodeInTree(MerkleTree& t, const MerkleNode& node);
base::Status addNodeToTree(MerkleTree& t, const MerkleNode& node);

}  // namespace kemor::service::back_flow
