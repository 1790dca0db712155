#include "service/back_flow/mtree_provider.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "auth/user_info.h"
#include "base/timer.h"
#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "global/global.h"
#include "tree/merkle_tree.h"
#include "tree/mtree/mtree.h"
#include "util/paths.h"
#include "util/timing.h"

namespace kemor::service::back_flow {

const base::Error ErrMtreeNotInitialized = base::Error::Sentinel("mtree not initialized");
const base::Error ErrWorkspaceTooManyFiles = base::Error::Sentinel("workspace too many files");

namespace {

namespace log = common::logging;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::GetClock().Now().time_since_epoch()).count();
}

base::Status CheckWorkspacePath(const std::string& workspacePath) {
  if (workspacePath.empty()) return base::Fail("workspacePath is empty");
  if (util::IsIllegalExistingWorkspace(workspacePath)) return base::Fail("workspacePath is illegal");
  return base::Ok();
}

// The usable manager of a workspace, else ErrMtreeNotInitialized.
base::Result<std::shared_ptr<tree::MerkleTree>> UsableManager(const std::string& workspacePath) {
  auto m = tree::NewWorkspaceMerkleTree(workspacePath);
  if (!m || m->IsTmpTree()) return base::Fail(ErrMtreeNotInitialized);
  return m;
}

std::string InvalidTreeText(const std::shared_ptr<tree::MerkleTree>& m, const std::shared_ptr<const MerkleTree>& copy) {
  if (!m) return "mtree is nil";
  if (!copy) return "mtree.Tree is nil";
  if (!copy->Root) return "mtree.Tree.Root is nil";
  return "";
}

constexpr base::Duration kRetryPauses[] = {std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(120)};

}  // namespace

int64_t MaxWorkspaceFileCount() { return FlagInt("backflow.max.filecount", defaultMaxWorkspaceFileCount); }

Payload buildBackFlowMtreeEventData(const std::string& workspacePath, const MerkleTree& t, int64_t dirCount,
                                    int64_t fileCount, const Payload& custom) {
  Payload p;
  p["workspace_path"] = workspacePath;
  p["timestamp"] = std::to_string(NowMs());
  p["mtree_id"] = t.Root ? t.Root->Hash : "";
  p["mtree_gzip_b64"] = GzipThenBase64(nlohmann::json(t).dump());
  p["file_count"] = std::to_string(fileCount);
  p["dir_count"] = std::to_string(dirCount);
  p["user_type"] = auth::GetUserType();
  for (const auto& [k, v] : custom) {
    if (!k.empty()) p.emplace(k, v);
  }
  return p;
}

base::Status reportBackFlowMtreeSyncWithRetries(const std::string& requestId, const Payload& data) {
  base::Error last("not sent");
  for (auto pause : kRetryPauses) {
    auto st = core::telemetry::ReportSync(kEventMtree, requestId, data);
    if (st) return base::Ok();
    last = st.error();
    base::SleepFor(base::Background(), pause);
  }
  Payload extra{{"error_message", last.String()}};
  ReportSkip(base::Background(), "", requestId, data.count("workspace_path") ? data.at("workspace_path") : "", kEventMtree,
             kSkipUnexpected, &extra);
  return base::Fail(last);
}

base::Result<mtreeDiffProvider::Snapshot> mtreeDiffProvider::getMtree(const std::string& requestId,
                                                                      const std::string& workspacePath) {
  if (auto st = CheckWorkspacePath(workspacePath); !st) return base::Fail(st.error());
  {
    std::shared_lock lock(mu_);
    if (auto it = trees_.find(workspacePath); it != trees_.end()) return Snapshot{it->second->tree, false};
  }
  auto m = UsableManager(workspacePath);
  if (!m) return base::Fail(m.error());
  if ((*m)->GetLeafNodeCount(true) > MaxWorkspaceFileCount()) return base::Fail(ErrWorkspaceTooManyFiles);
  std::unique_lock lock(mu_);
  if (auto it = trees_.find(workspacePath); it != trees_.end()) return Snapshot{it->second->tree, false};
  std::shared_ptr<const MerkleTree> copy = (*m)->Clone(true);
  auto st = _updateMtreeUnsafe(requestId, workspacePath, copy);
  if (!st) return base::Fail(st.error());
  return Snapshot{copy, true};
}

base::Status mtreeDiffProvider::_updateMtreeUnsafe(const std::string& requestId, const std::string& workspacePath,
                                                   std::shared_ptr<const MerkleTree> copy) {
  if (!copy) return base::Fail("mtree is invalid: mtree is nil");
  if (!copy->Root) return base::Fail("mtree is invalid: mtree.Tree.Root is nil");
  auto entry = std::make_shared<mtreeWithAccessTime>();
  entry->tree = copy;
  entry->createTime.store(NowMs());
  trees_[workspacePath] = entry;

  auto [dirs, files, indexing] = copy->Count();
  (void)files;
  if (indexing > MaxWorkspaceFileCount()) {
    Payload extra{{"file_cnt", std::to_string(indexing)}};
    ReportSkip(base::Background(), "", requestId, workspacePath, kEventMtree, kSkipTooManyFiles, &extra);
    return base::Ok();
  }
  // the payload (the tree's JSON) is made here, under the lock; the sending runs in its own task
  auto data = buildBackFlowMtreeEventData(workspacePath, *copy, dirs, indexing, {});
  core::stable::GoSafe(
      base::Background(), [requestId, data = std::move(data)] { (void)reportBackFlowMtreeSyncWithRetries(requestId, data); },
      core::stable::SceneBackflow);
  return base::Ok();
}

base::Status mtreeDiffProvider::updateMtreeSafe(const std::string& requestId, const std::string& workspacePath,
                                                std::shared_ptr<const MerkleTree> copy) {
  std::unique_lock lock(mu_);
  return _updateMtreeUnsafe(requestId, workspacePath, std::move(copy));
}

base::Result<MTreeDiff> mtreeDiffProvider::GetMtreeDiff(const base::Context&, const std::string&, const std::string& requestId,
                                                        const std::string& workspacePath) {
  auto start = base::GetClock().Now();
  auto snap = getMtree(requestId, workspacePath);
  if (!snap) return base::Fail(snap.error().Wrap("get mtree failed"));
  if (snap->isNew) {
    auto [dirs, files, indexing] = snap->tree->Count();
    (void)files;
    return emptyMTreeDiff(snap->tree->Root->Hash, indexing, dirs);
  }
  auto m = UsableManager(workspacePath);
  if (!m) return base::Fail(m.error());
  if ((*m)->GetLeafNodeCount(true) > MaxWorkspaceFileCount()) return base::Fail(ErrWorkspaceTooManyFiles);
  std::shared_ptr<const MerkleTree> current = (*m)->Clone(true);
  if (!current || !current->Root) return base::Fail(ErrMtreeNotInitialized);
  auto diff = CalculateMTreeDiffWithCheck(snap->tree.get(), current.get(), global::DebugMode);
  if (!diff) return base::Fail(diff.error().Wrap("calculate mtree diff failed"));
  if (diff->GetNodeCount() > maxDiffNodeCount) {
    if (auto st = updateMtreeSafe(requestId, workspacePath, current); !st) return base::Fail(st.error().Wrap("update mtree failed"));
    auto [dirs, files, indexing] = current->Count();
    (void)files;
    return emptyMTreeDiff(current->Root->Hash, indexing, dirs);
  }
  log::Debugf("[back-flow][mtree][{}] get mtree diff cost: {}ms", requestId,
              std::chrono::duration_cast<std::chrono::milliseconds>(base::GetClock().Now() - start).count());
  return diff;
}

base::Result<MTreeDiff> mtreeDiffProvider::GetMtreeDiffWithTimeout(const base::Context& ctx, const std::string& sessionId,
                                                                   const std::string& requestId,
                                                                   const std::string& workspacePath, base::Duration limit) {
  auto result = std::make_shared<std::optional<base::Result<MTreeDiff>>>();
  auto run = util::GoWithTimeout([=, this] { *result = GetMtreeDiff(ctx, sessionId, requestId, workspacePath); }, limit);
  if (run.err) return base::Fail(base::ErrTimeout.Wrap("get mtree diff timeout"));
  if (!*result || !**result) {
    return base::Fail((*result ? (**result).error() : base::Error("no result")).Wrap("get mtree diff failed"));
  }
  return **result;
}

base::Result<int64_t> mtreeDiffProvider::GetWorkspaceFileCount(const std::string&, const std::string& workspacePath) {
  if (auto st = CheckWorkspacePath(workspacePath); !st) return base::Fail(st.error());
  auto m = UsableManager(workspacePath);
  if (!m) return base::Fail(m.error());
  return (*m)->GetLeafNodeCount(true);
}

void mtreeDiffProvider::cleanExpiredMtree() {
  auto cutoff = NowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(mtreeExpiredTime).count();
  std::unique_lock lock(mu_);
  std::erase_if(trees_, [cutoff](const auto& kv) { return kv.second->createTime.load() < cutoff; });
}

void mtreeDiffProvider::StartCleaner(const base::Context& ctx) {
  base::Every(ctx, std::chrono::hours(1), [this] { cleanExpiredMtree(); });
}

std::shared_ptr<const MerkleTree> mtreeDiffProvider::Stored(const std::string& workspacePath) const {
  std::shared_lock lock(mu_);
  auto it = trees_.find(workspacePath);
  return it == trees_.end() ? nullptr : it->second->tree;
}

void mtreeDiffProvider::Clear() {
  std::unique_lock lock(mu_);
  trees_.clear();
}

mtreeDiffProvider& DefaultMtreeDiffProvider() {
  static mtreeDiffProvider* p = [] {
    auto* provider = new mtreeDiffProvider();
    provider->StartCleaner(base::Background());
    return provider;
  }();
  return *p;
}

void ReportMtreeFullSnapshot(const std::string& requestId, const std::string& workspacePath, const Payload& custom) {
  auto m = tree::NewWorkspaceMerkleTree(workspacePath);
  std::shared_ptr<const MerkleTree> copy = m ? m->Clone(true) : nullptr;
  if (auto why = InvalidTreeText(m, copy); !why.empty()) {
    log::Warnf("[back-flow][mtree] ReportMtreeFullSnapshot skip invalid mtree: {}", why);
    return;
  }
  auto [dirs, files, indexing] = copy->Count();
  (void)files;
  auto data = buildBackFlowMtreeEventData(workspacePath, *copy, dirs, indexing, custom);
  if (auto st = CheckWorkspacePath(workspacePath); !st) {
    log::Warnf("[back-flow][mtree] ReportMtreeFullSnapshot skip illegal workspace: {}", workspacePath);
    return;
  }
  if (m->IsTmpTree()) {
    log::Warnf("[back-flow][mtree] ReportMtreeFullSnapshot skip tmp tree: {}", workspacePath);
    return;
  }
  if (indexing > MaxWorkspaceFileCount()) {
    Payload extra{{"file_cnt", std::to_string(indexing)}};
    ReportSkip(base::Background(), "", requestId, workspacePath, kEventMtree, kSkipTooManyFiles, &extra);
    return;
  }
  if (auto st = reportBackFlowMtreeSyncWithRetries(requestId, data); !st) {
    log::Warnf("[back-flow][mtree] ReportMtreeFullSnapshot ReportSync failed after retries: {}", st.error().String());
    return;
  }
  log::Debugf("[back-flow][mtree] reported full mtree snapshot, requestId={} workspace={} mtree_id={}", requestId, workspacePath,
              data["mtree_id"]);
}

}  // namespace kemor::service::back_flow
