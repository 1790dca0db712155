#pragma once
// The workspace tree manager: one per open workspace folder, obtained only through NewWorkspaceMerkleTree.
// It owns the folder's live hashed tree and a shadow copy (trees of tree/mtree) and the folder's shared
// ProjectIgnore. Managers are initialised by the process-wide tree scheduler (tree/scheduler.h): the first
// build reads the stored tree (tree/persist.h), reuses the hashes of unchanged files, writes the new tree
// and registers the manager. A caller never gets null: until the real manager is ready, or for a folder that
// may not be indexed, it gets a temporary manager (IsTmpTree) whose reads are empty.
//
// Trees are shared: a reader keeps the tree it fetched (LiveTree) alive after a swap or Destroy; nothing
// empties a tree that a reader may still hold.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace kemor::indexing {
class ProjectIgnore;
}

namespace kemor::tree {

namespace mtree {
class MerkleTree;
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
  // An uninitialised manager (no tree): IsTmpTree until Initialize.
  MerkleTree();
  virtual ~MerkleTree();
  MerkleTree(const MerkleTree&) = delete;
  MerkleTree& operator=(const MerkleTree&) = delete;

  // True when there is no live tree or it has no root, else whether this is a temporary manager.
  virtual bool IsTmpTree() const;

  // Builds the first tree of the folder (an absolute path of an existing folder), restoring from the stored
  // tree when there is one. Called once, by the scheduler. The build's error is returned after the manager
  // was set up with an empty root.
  base::Status Initialize(const std::string& workspacePath);

  // Removes the paths (absolute) from the indexes. Events reach no indexer yet: succeeds on a manager with a
  // tree; "mtree is not initialized" without.
  virtual base::Status DeleteFiles(const std::vector<std::string>& paths, bool isDir);
  // Adds or refreshes the files (absolute paths) in the indexes; as DeleteFiles.
  virtual base::Status IndexFiles(const std::vector<std::string>& paths);
  // Relative paths of the tree's files for listings; empty until rendering is built.
  virtual std::vector<std::string> TreeToList() const;
  // A detached copy of the live tree (only the indexing entries when asked), null without a tree or root.
  virtual std::shared_ptr<mtree::MerkleTree> Clone(bool onlyIndexing) const;
  // The tree's file count (indexing files only when asked); 0 when not usable.
  virtual int64_t GetLeafNodeCount(bool onlyIndexing) const;
  // The tree's folder count; 0 when not usable.
  virtual int64_t GetNotLeafNodeCount() const;
  // The tree as indented text; empty until rendering is built.
  virtual std::string GetTree(const RenderOptions& options) const;

  // The live tree (null before Initialize, after Destroy and in a temporary manager).
  std::shared_ptr<mtree::MerkleTree> LiveTree() const;
  std::shared_ptr<mtree::MerkleTree> Shadow() const;
  const std::string& WorkspaceUri() const { return workspaceUri_; }
  std::shared_ptr<indexing::ProjectIgnore> GetProjectIgnore() const;
  // Period of the periodic rebuild.
  base::Duration RebuildInterval() const { return base::Duration(rebuildInterval_.load()); }

  // The tree's ignore tests for a path alone (base set / index set).
  bool FileBaseIgnored(const std::string& filePath) const;
  bool FileIndexIgnored(const std::string& filePath) const;
  // The test for an absolute path with a fresh look at the file; paths outside the folder are ignored.
  bool IsIgnored(const std::string& filePath, bool indexing) const;

  // Close stops rebuilds; Open lets them run again. Destroy is final: the manager leaves the registry and
  // drops its trees (readers keep the trees they hold).
  void Open();
  void Close();
  void Destroy();
  bool IsClosed() const { return closed_.load(); }

 private:
  friend std::shared_ptr<MerkleTree> NewTmpMerkleTree(const std::string& workspacePath);
  friend std::shared_ptr<MerkleTree> newMerkleTree(int64_t maxFileNum, int64_t maxDepth, int64_t maxDirFileNum,
                                                   int64_t maxIndexingFileNum, int64_t maxDirIndexingFileNum,
                                                   bool enableSimhash);
  std::string workspaceUri_;
  std::shared_ptr<mtree::MerkleTree> tree_;
  bool enableSimhash_ = false;
  std::shared_ptr<mtree::MerkleTree> shadowTree_;
  mutable std::shared_mutex mutex_;  // guards tree_, shadowTree_ and projectIgnore_
  std::mutex rebuildMutex_;
  std::shared_ptr<indexing::ProjectIgnore> projectIgnore_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> destroyed_{false};
  std::mutex backgroundTasksTimeMutex_;
  base::TimePoint lastRebuildCompletedAt_{}, lastEventDispatchTime_{}, lastPeriodicRebuildTime_{}, lastGitHeadCheckTime_{};
  std::string lastGitHeadContent_;
  std::atomic<int64_t> rebuildInterval_{std::chrono::nanoseconds(std::chrono::seconds(120)).count()};
  std::atomic<bool> isActive_{false};
  std::atomic<int32_t> consecutiveNoChangeCount_{0};
  bool tmpTree_ = false;
};

// How long NewWorkspaceMerkleTree waits for an initialisation (2 s unless changed).
struct BuildMerkleTreeOptions {
  base::Duration Timeout = std::chrono::seconds(2);
};
using Options = std::function<void(BuildMerkleTreeOptions&)>;
Options WithTimeout(base::Duration d);

// The registered manager of the folder (the path exactly as callers pass it), starting its initialisation
// through the scheduler and waiting at most the options' Timeout; else a temporary manager. Never null.
std::shared_ptr<MerkleTree> NewWorkspaceMerkleTree(const std::string& workspacePath, const std::vector<Options>& opts = {});
// A fresh temporary manager, never registered.
std::shared_ptr<MerkleTree> NewTmpMerkleTree(const std::string& workspacePath);
// A fresh uninitialised manager; limits of zero or below take their defaults.
std::shared_ptr<MerkleTree> newMerkleTree(int64_t maxFileNum, int64_t maxDepth, int64_t maxDirFileNum,
                                          int64_t maxIndexingFileNum, int64_t maxDirIndexingFileNum, bool enableSimhash);

// Installs a manager made elsewhere (a snapshot, a test double) as the folder's; null removes the entry.
void RegisterWorkspaceMerkleTree(const std::string& workspacePath, std::shared_ptr<MerkleTree> tree);
// The registered manager, or null.
std::shared_ptr<MerkleTree> LookupWorkspaceMerkleTree(const std::string& workspacePath);

// Hooks run (in registration order, outside any lock) for every folder whose initialisation succeeds.
using HookOnMtreeInitDone = std::function<void(const std::string& workspacePath)>;
void RegisterHookOnMtreeInitDone(HookOnMtreeInitDone hook);
void callHooksOnMtreeInitDone(const std::string& workspacePath);

// The period of the periodic rebuild after a rebuild of duration d (current interval c, active or not, n
// rebuilds in a row that changed nothing); kept between 120 s and 300 s.
base::Duration calculateRebuildInterval(base::Duration d, base::Duration c, bool active, int32_t n);

inline constexpr char kErrMtreeNotInitialized[] = "mtree is not initialized";

}  // namespace kemor::tree
