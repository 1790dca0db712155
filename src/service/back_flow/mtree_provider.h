#pragma once
// One stored snapshot of each workspace's tree: every newly stored snapshot is sent in full
// ("back-flow-mtree"), reports carry the difference since it, and it is re-based when a difference grows
// above 500 nodes and dropped 12 hours after it was stored.

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "service/back_flow/gate.h"
#include "service/back_flow/mtree_diff.h"

namespace kemor::service::back_flow {

extern const base::Error ErrMtreeNotInitialized;    // "mtree not initialized"
extern const base::Error ErrWorkspaceTooManyFiles;  // "workspace too many files"

inline constexpr int64_t defaultMaxWorkspaceFileCount = 5000;
inline constexpr int64_t maxDiffNodeCount = 500;
inline constexpr base::Duration mtreeExpiredTime = std::chrono::hours(12);

int64_t MaxWorkspaceFileCount();

// The payload of "back-flow-mtree"; custom fields never replace the fixed keys.
Payload buildBackFlowMtreeEventData(const std::string& workspacePath, const MerkleTree& t, int64_t dirCount,
                                    int64_t fileCount, const Payload& custom);
// Sends "back-flow-mtree" at once, up to three times with pauses of 5 s, 30 s and 120 s; after the third
// failure a skip event "un_expected_error" and the last error.
base::Status reportBackFlowMtreeSyncWithRetries(const std::string& requestId, const Payload& data);

class mtreeDiffProvider {
 public:
  base::Result<MTreeDiff> GetMtreeDiff(const base::Context& ctx, const std::string& sessionId, const std::string& requestId,
                                       const std::string& workspacePath);
  // The same, waiting at most limit; the computation runs on after a time-out.
  base::Result<MTreeDiff> GetMtreeDiffWithTimeout(const base::Context& ctx, const std::string& sessionId,
                                                  const std::string& requestId, const std::string& workspacePath,
                                                  base::Duration limit);
  base::Result<int64_t> GetWorkspaceFileCount(const std::string& requestId, const std::string& workspacePath);

  // Drops snapshots stored more than 12 hours ago.
  void cleanExpiredMtree();
  // Runs the cleaner every hour until ctx ends.
  void StartCleaner(const base::Context& ctx);

  // The stored snapshot of a workspace, or null.
  std::shared_ptr<const MerkleTree> Stored(const std::string& workspacePath) const;
  void Clear();

 private:
  struct mtreeWithAccessTime {
    std::shared_ptr<const MerkleTree> tree;
    std::atomic<int64_t> createTime{0};
  };
  struct Snapshot {
    std::shared_ptr<const MerkleTree> tree;
    bool isNew = false;
  };
  base::Result<Snapshot> getMtree(const std::string& requestId, const std::string& workspacePath);
  base::Status _updateMtreeUnsafe(const std::string& requestId, const std::string& workspacePath,
                                  std::shared_ptr<const MerkleTree> copy);
  base::Status updateMtreeSafe(const std::string& requestId, const std::string& workspacePath,
                               std::shared_ptr<const MerkleTree> copy);

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<mtreeWithAccessTime>> trees_;
};

// The process-wide provider; its cleaner starts on first use.
mtreeDiffProvider& DefaultMtreeDiffProvider();

// Sends the workspace's current tree in full in the caller's task (after a commit of AI-written code).
void ReportMtreeFullSnapshot(const std::string& requestId, const std::string& workspacePath, const Payload& custom);

}  // namespace kemor::service::back_flow
