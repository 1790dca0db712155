#pragma once
// The workspace tree file: <home>/index/tree/v2/<name>_<md5 of the path>.json (v2_dev in development builds;
// compact and compressed with Zstandard in release builds, indented JSON otherwise), read when a folder's
// manager starts and written after builds; folders of older version numbers are removed once per process.
// Also the node-set differences between two trees.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "tree/mtree/mtree.h"

namespace kemor::tree {

// The file's path; empty for an empty workspace path or when the version folder cannot be made.
std::string GetTreeStorageFilePath(const std::string& workspaceUri);
base::Status WriteTree(const std::string& workspaceUri, const mtree::MerkleTree* t);
// The stored tree with the given ignore functions, the default limits, RootPath = workspaceUri and the
// engine's logger.
base::Result<std::shared_ptr<mtree::MerkleTree>> ReadTree(const std::string& workspaceUri, mtree::IgnoreFunc baseIgnoreFunc,
                                                          mtree::IgnoreFunc indexIgnoreFunc);
// Writes newTree when its root hashes differ from oldTree's, or every 10 minutes when unchanged.
// (written, error); written is true whenever a write was attempted.
std::pair<bool, base::Status> PersistTree(const std::string& workspaceUri, const mtree::MerkleTree* newTree,
                                          const mtree::MerkleTree* oldTree, base::TimePoint lastPersistedAt);

// Version number of a version folder name ("v2", "v2_dev" -> 2; other names 0).
int parseTreeVersion(const std::string& version);
// The version folders of older numbers under <home>/index/tree, in name order.
std::vector<std::string> getOldTreeVersionDirs();
void cleanOldTreeVersions();
// Once per process: cleans old version folders 5 s later, in the background.
void tryCleanOldTreeVersions();
// The folder name of this build: "v2" or "v2_dev".
std::string TreeVersionFolderName();

// The similarity fingerprint of a tree as hex, when it has one.
std::pair<std::string, bool> getSimhashFingerprint(const mtree::MerkleTree* tree);

// Nodes of mainNodes whose path followNodes lacks (or, with hashEqualRequired, whose Hash differs).
std::vector<const mtree::MerkleNode*> GetDifferenceSet(const std::vector<const mtree::MerkleNode*>& mainNodes,
                                                       const std::vector<const mtree::MerkleNode*>& followNodes,
                                                       bool hashEqualRequired);
// Level by level from the roots: nodes of mainTree that differ from followTree (leaves only, indexing only
// when asked).
std::vector<const mtree::MerkleNode*> DiffMTreeNodes(const mtree::MerkleTree* mainTree, const mtree::MerkleTree* followTree,
                                                     bool hashEqualRequired, bool onlyLeaf, bool onlyIndexing);

}  // namespace kemor::tree
