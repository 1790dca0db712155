#pragma once
// The workspace tree manager as its users see it: one manager per workspace folder, found through
// NewWorkspaceMerkleTree. A manager is registered once its first tree is built; until then, and for a
// folder that may not be indexed, callers get a temporary manager, which has no tree and changes nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kemor::tree {

namespace mtree {
struct MerkleTree;
}

// How GetTree renders a tree; zero values take the renderer's defaults.
struct RenderOptions {
  int MaxDepth = 0;
  int MaxTokens = 0;
  int MaxFilesPerDir = 0;
  bool ShowHashes = false;
  std::string IndentChars;
  bool ShowThirdPartyDetail = false;
  bool OnlyIndexing = false;
};

class MerkleTree {
 public:
  virtual ~MerkleTree() = default;

  // Whether the manager holds a tree that has a root.
  virtual bool HasTree() const = 0;
  // Set for a folder that may not be indexed; such a manager is never registered.
  virtual bool IsTmp() const = 0;

  // Removes the paths (absolute) from the tree and its indexes; "mtree is not initialized" without a tree.
  virtual base::Status DeleteFiles(const std::vector<std::string>& paths, bool isDir) = 0;
  // Adds or refreshes the files (absolute paths); "mtree is not initialized" without a tree.
  virtual base::Status IndexFiles(const std::vector<std::string>& paths) = 0;
  // Relative paths of the tree's files, depth first, children in name order, at most 10000.
  virtual std::vector<std::string> TreeToList() const = 0;
  // A detached copy of the tree (only the entries marked for indexing when asked; folders kept only when
  // they keep a child, the root always) with recalculated counts; null without a tree or root.
  virtual std::shared_ptr<mtree::MerkleTree> Clone(bool onlyIndexing) const {
    (void)onlyIndexing;
    return nullptr;
  }
  // The tree's file count (indexing files only when asked); 0 without a tree.
  virtual int64_t GetLeafNodeCount(bool onlyIndexing) const {
    (void)onlyIndexing;
    return 0;
  }
  // The tree's directory count; 0 without a tree.
  virtual int64_t GetNotLeafNodeCount() const { return 0; }
  // The tree as indented text within the options' token budget; empty without a tree.
  virtual std::string GetTree(const RenderOptions& options) const {
    (void)options;
    return {};
  }
};

// A manager that callers may update: it has a tree with a root and is not temporary.
bool Usable(const MerkleTree& tree);

// The registered manager of the folder (the path exactly as callers pass it), else a temporary one.
// Never null.
std::shared_ptr<MerkleTree> NewWorkspaceMerkleTree(const std::string& workspacePath);
// A fresh temporary manager, never registered.
std::shared_ptr<MerkleTree> NewTmpMerkleTree(const std::string& workspacePath);

// Registers the folder's manager once its tree is built; null removes the entry.
void RegisterWorkspaceMerkleTree(const std::string& workspacePath, std::shared_ptr<MerkleTree> tree);

inline constexpr char kErrMtreeNotInitialized[] = "mtree is not initialized";

}  // namespace kemor::tree
