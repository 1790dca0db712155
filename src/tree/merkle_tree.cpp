#include "tree/merkle_tree.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <unordered_map>
#include <utility>

#include "common/logging/logging.h"
#include "core/stable/stable.h"
#include "core/telemetry/reporter.h"
#include "indexing/project_ignore.h"
#include "tree/mtree/mtree.h"
#include "tree/persist.h"
#include "tree/scheduler.h"
#include "util/flags.h"
#include "util/git/git.h"
#include "util/paths.h"
#include "util/uuid.h"

namespace kemor::tree {

namespace {

namespace wlog = ::kemor::common::logging;

const std::string kBanner = "[workspaceTree] " + std::string(70, '=');

struct MerkleTreeRegistry {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<MerkleTree>> trees;
};
// Never destroyed: managers may be looked up from tasks that outlive main.
MerkleTreeRegistry& GlobalMerkleTreeMap() {
  static auto* registry = new MerkleTreeRegistry;
  return *registry;
}

struct workspaceInitState {
  std::mutex mu;
  std::shared_ptr<DoneSignal> initDone = std::make_shared<DoneSignal>();
  std::optional<base::Error> err;
  bool isInitializing = false;
  bool initialized = false;
  base::TimePoint createdAt;
};
struct InitStates {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<workspaceInitState>> states;
};
InitStates& workspaceInitStates() {
  static auto* s = new InitStates;
  return *s;
}

struct Hooks {
  std::shared_mutex mu;
  std::vector<HookOnMtreeInitDone> hooks;
};
Hooks& hooksOnMtreeInitDone() {
  static auto* h = new Hooks;
  return *h;
}

struct InitializeOverride {
  std::mutex mu;
  InitializeFunc fn;
};
InitializeOverride& initializeOverride() {
  static auto* o = new InitializeOverride;
  return *o;
}

std::shared_ptr<const wlog::Logger> EngineLogger() { return std::make_shared<const wlog::Logger>(wlog::Default()); }

double Seconds(base::Duration d) { return std::chrono::duration<double>(d).count(); }

std::string DurationText(base::Duration d) {
  double s = Seconds(d);
  if (s >= 60) return fmt::format("{}m{:.3g}s", static_cast<int64_t>(s / 60), s - 60 * static_cast<int64_t>(s / 60));
  if (s >= 1) return fmt::format("{:.3f}s", s);
  return fmt::format("{:.3f}ms", s * 1000);
}

mtree::IgnoreFunc ManagerIgnoreFunc(std::shared_ptr<indexing::ProjectIgnore> pi, indexing::IgnoreFlag flags) {
  return mtree::helper::ignore::ProjectIgnoreFunc(std::move(pi), flags);
}

void ReportFirstBuild(const std::string& workspaceUri, base::Duration cost, int64_t dirs, int64_t files, int64_t indexing,
                      base::Duration interval, bool enableSimhash) {
  core::telemetry::EventData data;
  if (auto remotes = util::git::GetRemoteURLs(workspaceUri)) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [name, urls] : *remotes) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& u : urls) list.push_back(util::git::RedactRemoteURL(u));
      j[name] = std::move(list);
    }
    data["remote_urls"] = j.dump();
    if (auto it = remotes->find("origin"); it != remotes->end() && !it->second.empty()) {
      data["remote_origin"] = util::git::RedactRemoteURL(it->second.front());
      data["is_public_platform"] = util::git::IsPublicGitPlatform(it->second.front()) ? "true" : "false";
    }
  }
  data["cost_time"] = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(cost).count());
  data["workspace_path"] = workspaceUri;
  data["total_indexing_leaf_node_cnt"] = std::to_string(indexing);
  data["total_leaf_node_cnt"] = std::to_string(files);
  data["total_not_leaf_node_cnt"] = std::to_string(dirs);
  data["total_node_cnt"] = std::to_string(files + dirs);
  data["rebuild_interval_minutes"] = fmt::format("{:.2f}", Seconds(interval) / 60);
  data["enable_simhash"] = enableSimhash ? "true" : "false";
  core::telemetry::Report("chat-codebase-mtree-first-build", util::NewUUID(), std::move(data));
}

}  // namespace

base::Duration calculateRebuildInterval(base::Duration d, base::Duration c, bool active, int32_t n) {
  using std::chrono::seconds;
  auto mul = [](double f, base::Duration x) { return base::Duration(static_cast<int64_t>(f * static_cast<double>(x.count()))); };
  const base::Duration lo = seconds(120), hi = seconds(300);
  if (active) {
    base::Duration target = std::clamp<base::Duration>(3 * d, lo, hi);
    base::Duration blended(static_cast<int64_t>(std::fma(0.4, static_cast<double>(c.count()), 0.6 * static_cast<double>(target.count()))));
    if (c < blended) {
      base::Duration step = mul(0.7, blended - c);
      c += step < seconds(1) ? base::Duration(seconds(1)) : step;
    } else if (c > blended) {
      base::Duration step = mul(0.4, c - blended);
      c -= step < seconds(1) ? base::Duration(seconds(1)) : step;
    }
    c = std::max(c, lo);
  } else if (c < hi) {
    base::Duration target = std::max(std::max<base::Duration>(5 * d, c), lo);
    double factor = n < 8 ? 0.15 : n < 15 ? 0.25 : 0.5;
    base::Duration inc = mul(factor, hi - c);
    if (inc < target - c) inc = mul(0.5, target - c);
    c += inc < seconds(1) ? base::Duration(seconds(1)) : inc;
  }
  return std::clamp(c, lo, hi);
}

// ---- the manager ----

MerkleTree::MerkleTree() = default;
MerkleTree::~MerkleTree() = default;

bool MerkleTree::IsTmpTree() const {
  auto t = LiveTree();
  if (!t || !t->Root) return true;
  return tmpTree_;
}

std::shared_ptr<mtree::MerkleTree> MerkleTree::LiveTree() const {
  std::shared_lock lock(mutex_);
  return tree_;
}

std::shared_ptr<mtree::MerkleTree> MerkleTree::Shadow() const {
  std::shared_lock lock(mutex_);
  return shadowTree_;
}

std::shared_ptr<indexing::ProjectIgnore> MerkleTree::GetProjectIgnore() const {
  std::shared_lock lock(mutex_);
  return projectIgnore_;
}

base::Status MerkleTree::DeleteFiles(const std::vector<std::string>&, bool) {
  if (IsTmpTree()) return base::Fail(kErrMtreeNotInitialized);
  return base::Ok();
}

base::Status MerkleTree::IndexFiles(const std::vector<std::string>&) {
  if (IsTmpTree()) return base::Fail(kErrMtreeNotInitialized);
  return base::Ok();
}

std::vector<std::string> MerkleTree::TreeToList() const { return {}; }

std::string MerkleTree::GetTree(const RenderOptions&) const { return {}; }

std::shared_ptr<mtree::MerkleTree> MerkleTree::Clone(bool onlyIndexing) const {
  auto t = LiveTree();
  if (!t || !t->Root) return nullptr;
  return t->Clone(onlyIndexing);
}

int64_t MerkleTree::GetLeafNodeCount(bool onlyIndexing) const {
  if (IsTmpTree()) return 0;
  auto [dirs, files, indexing] = LiveTree()->Count();
  (void)dirs;
  return onlyIndexing ? indexing : files;
}

int64_t MerkleTree::GetNotLeafNodeCount() const {
  if (IsTmpTree()) return 0;
  return std::get<0>(LiveTree()->Count());
}

bool MerkleTree::FileBaseIgnored(const std::string& filePath) const {
  auto pi = GetProjectIgnore();
  if (!pi) return true;
  return pi->IsIgnored(filePath, nullptr, indexing::NewIgnoreRule(indexing::IgnoreModeBase, false).get());
}

bool MerkleTree::FileIndexIgnored(const std::string& filePath) const {
  auto pi = GetProjectIgnore();
  if (!pi) return true;
  return pi->IsIgnored(filePath, nullptr, indexing::NewIgnoreRule(indexing::IgnoreModeIndex, false).get());
}

bool MerkleTree::IsIgnored(const std::string& filePath, bool indexing) const {
  if (filePath.empty() || !LiveTree()) return true;
  const std::string& ws = workspaceUri_;
  bool inside = !ws.empty() && filePath.starts_with(ws) &&
                (filePath.size() == ws.size() || ws.back() == '/' || filePath[ws.size()] == '/');
  if (!inside) return true;
  struct stat st {};
  if (::stat(filePath.c_str(), &st) != 0) return true;
  std::string rel = filePath.size() == ws.size() ? "." : filePath.substr(ws.back() == '/' ? ws.size() : ws.size() + 1);
  auto pi = GetProjectIgnore();
  if (!pi) return true;
  mtree::StatDirEntry entry(st, util::pathx::Base(filePath));
  return ManagerIgnoreFunc(pi, indexing ? indexing::IgnoreModeIndex : indexing::IgnoreModeBase)(ws, rel, &entry);
}

base::Status MerkleTree::Initialize(const std::string& workspacePath) {
  std::unique_lock lock(mutex_);
  const auto start = base::Now();
  wlog::Debugf("[workspaceTree] try to initialize merkle tree, workspacePath: {}", workspacePath);
  if (workspacePath.empty() || workspacePath[0] != '/') return base::Fail("workspaceUri must be an absolute path");
  struct stat st {};
  if (::stat(workspacePath.c_str(), &st) != 0) return base::Fail("workspaceUri does not exist");
  if (!S_ISDIR(st.st_mode)) return base::Fail("workspaceUri must be a directory");

  workspaceUri_ = workspacePath;
  if (!tree_) tree_ = mtree::NewMerkleTree("", {mtree::WithLogger(EngineLogger())});
  tree_->RootPath = workspacePath;
  projectIgnore_ = indexing::NewProjectIgnore(workspacePath);
  auto baseFn = ManagerIgnoreFunc(projectIgnore_, indexing::IgnoreModeBase);
  auto indexFn = ManagerIgnoreFunc(projectIgnore_, indexing::IgnoreModeIndex);
  tree_->SetBaseIgnoreFunc(baseFn);
  tree_->SetIndexIgnoreFunc(indexFn);
  tree_->SetIgnoreStamp(mtree::helper::ignore::ProjectIgnoreStampFunc(projectIgnore_));

  auto stored = ReadTree(workspacePath, baseFn, indexFn);
  std::shared_ptr<mtree::MerkleTree> old;
  if (!stored) {
    wlog::Infof("[workspaceTree] {} read tree failed: {}, ready to build tree from the scratch", workspacePath, stored.error().String());
  } else {
    old = *stored;
    wlog::Debugf("[workspaceTree] {} read tree success", workspacePath);
  }
  wlog::Debugf("[workspaceTree] [simhash] workspace: {}, simhash enabled: {}", workspacePath, enableSimhash_);
  const bool firstBuild = old == nullptr;
  auto built = tree_->Build(old.get());
  old.reset();
  const auto cost = base::Now() - start;
  if (!built) {
    auto root = std::make_shared<mtree::MerkleNode>();
    root->RelativePath = ".";
    root->Type = mtree::kNodeTypeRoot;
    tree_->Root = root;
    const std::string err = built.error().String();
    const bool sim = enableSimhash_;
    core::stable::GoSafe(base::Background(), [workspacePath, err, sim, start] {
      core::telemetry::Report("chat-codebase-mtree-build-failed", util::NewUUID(),
                              {{"cost_time", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(base::Now() - start).count())},
                               {"workspace_path", workspacePath},
                               {"error_msg", err},
                               {"enable_simhash", sim ? "true" : "false"}});
    }, "codebase", {workspacePath});
    wlog::Error(kBanner);
    wlog::Error("[workspaceTree] FIRST BUILD FAILED");
    wlog::Errorf("[workspaceTree] Workspace: {}", workspacePath);
    wlog::Errorf("[workspaceTree] Cost Time: {} ({:.2f} seconds)", DurationText(cost), Seconds(cost));
    wlog::Errorf("[workspaceTree] Error: {}", err);
    wlog::Error(kBanner);
    rebuildInterval_.store(std::chrono::nanoseconds(std::chrono::seconds(120)).count());
  } else {
    auto [dirs, files, indexing] = tree_->Count();
    std::string simNote = enableSimhash_ ? "simhash enabled but fingerprint is nil" : "simhash disabled";
    if (auto [fp, ok] = getSimhashFingerprint(tree_.get()); ok && enableSimhash_) simNote = "simhash enabled, fingerprint: " + fp;
    base::Duration interval;
    std::string note;
    if (firstBuild) {
      interval = std::clamp<base::Duration>(cost * 3, std::chrono::seconds(120), std::chrono::seconds(300));
      note = "3x build time";
      const bool sim = enableSimhash_;
      core::stable::GoSafe(base::Background(), [workspacePath, cost, dirs, files, indexing, interval, sim] {
        ReportFirstBuild(workspacePath, cost, dirs, files, indexing, interval, sim);
      }, "codebase", {workspacePath});
    } else {
      interval = calculateRebuildInterval(cost, std::chrono::seconds(120), true, 0);
      note = "calculated from rebuild duration";
    }
    rebuildInterval_.store(interval.count());
    wlog::Info(kBanner);
    wlog::Infof("[workspaceTree] {}", firstBuild ? "BUILD SUCCESS 【INITIALIZE】" : "BUILD SUCCESS 【RESTORE FROM DISK】");
    wlog::Infof("[workspaceTree] Workspace: {}", workspacePath);
    wlog::Infof("[workspaceTree] IsFirstBuild: {}", firstBuild ? "TRUE" : "FALSE");
    wlog::Infof("[workspaceTree] Build Duration: {} ({:.2f} seconds)", DurationText(cost), Seconds(cost));
    wlog::Infof("[workspaceTree] Rebuild Interval: {} ({:.2f} minutes) [{}]", DurationText(interval), Seconds(interval) / 60, note);
    wlog::Infof("[workspaceTree] Tree Stats: dirNum={}, fileNum={}, indexingFileNum={}", dirs, files, indexing);
    wlog::Infof("[workspaceTree] {}", simNote);
    wlog::Info(kBanner);
  }
  {
    std::lock_guard tl(backgroundTasksTimeMutex_);
    auto now = base::Now();
    lastRebuildCompletedAt_ = lastEventDispatchTime_ = lastPeriodicRebuildTime_ = lastGitHeadCheckTime_ = now;
    if (built) {
      std::ifstream head(util::pathx::Join(workspacePath, ".git/HEAD"), std::ios::binary);
      if (head) {
        std::string text((std::istreambuf_iterator<char>(head)), std::istreambuf_iterator<char>());
        for (size_t p; (p = text.find("\n\r\t")) != std::string::npos;) text.erase(p, 3);
        lastGitHeadContent_ = text;
      }
    }
  }
  wlog::Debugf("[workspaceTree] Initialized timestamps (build success: {})", static_cast<bool>(built));
  shadowTree_ = tree_->Clone(false);
  // The rebuild, dispatch and timer tasks start here once rebuilds are built; none runs yet, so a failed
  // Initialize leaves nothing running.
  if (!built) return base::Fail(built.error());
  return base::Ok();
}

void MerkleTree::Open() {
  if (closed_.load()) {
    wlog::Infof("[workspaceTree] Opening MerkleTree for workspace: {}", workspaceUri_);
    closed_.store(false);
    wlog::Infof("[workspaceTree] MerkleTree opened for workspace: {}", workspaceUri_);
  } else {
    wlog::Debugf("[workspaceTree] MerkleTree already open for workspace: {}", workspaceUri_);
  }
}

void MerkleTree::Close() {
  if (closed_.load()) {
    wlog::Debugf("[workspaceTree] MerkleTree already closed for workspace: {}", workspaceUri_);
    return;
  }
  wlog::Infof("[workspaceTree] Closing MerkleTree for workspace: {}", workspaceUri_);
  closed_.store(true);
  wlog::Infof("[workspaceTree] MerkleTree closed for workspace: {}", workspaceUri_);
}

void MerkleTree::Destroy() {
  bool expected = false;
  if (!destroyed_.compare_exchange_strong(expected, true)) {
    wlog::Debugf("[workspaceTree] MerkleTree already destroyed for workspace: {}", workspaceUri_);
    return;
  }
  auto live = LiveTree();
  if (!live || !live->Root || tmpTree_) return;
  {
    auto& reg = GlobalMerkleTreeMap();
    std::lock_guard lock(reg.mu);
    if (auto it = reg.trees.find(workspaceUri_); it != reg.trees.end() && it->second.get() == this) reg.trees.erase(it);
  }
  wlog::Infof("[workspaceTree] Destroying MerkleTree for workspace: {}", workspaceUri_);
  {
    // Readers that fetched the trees keep them; the last holder releases them.
    std::unique_lock lock(mutex_);
    tree_.reset();
    shadowTree_.reset();
  }
  wlog::Infof("[workspaceTree] MerkleTree destroyed for workspace: {}", workspaceUri_);
}

std::shared_ptr<MerkleTree> NewTmpMerkleTree(const std::string& workspacePath) {
  auto m = std::make_shared<MerkleTree>();
  m->workspaceUri_ = workspacePath;
  m->tree_ = mtree::NewMerkleTree(workspacePath, {mtree::WithMaxFileNum(mtree::DefaultMaxFileNum), mtree::WithMaxDepth(mtree::DefaultMaxDepth),
                                                  mtree::WithMaxDirFileNum(mtree::DefaultMaxDirFileNum),
                                                  mtree::WithMaxIndexingFileNum(mtree::DefaultMaxIndexingFileNum),
                                                  mtree::WithMaxDirIndexingFileNum(mtree::DefaultMaxIndexingDirFileNum),
                                                  mtree::WithLogger(EngineLogger())});
  m->tree_->Root.reset();
  m->projectIgnore_ = std::make_shared<indexing::ProjectIgnore>(workspacePath);
  m->tmpTree_ = true;
  return m;
}

std::shared_ptr<MerkleTree> newMerkleTree(int64_t maxFileNum, int64_t maxDepth, int64_t maxDirFileNum, int64_t maxIndexingFileNum,
                                          int64_t maxDirIndexingFileNum, bool enableSimhash) {
  auto m = std::make_shared<MerkleTree>();
  std::vector<mtree::Option> opts = {
      mtree::WithMaxFileNum(maxFileNum > 0 ? maxFileNum : mtree::DefaultMaxFileNum),
      mtree::WithMaxDepth(maxDepth > 0 ? maxDepth : mtree::DefaultMaxDepth),
      mtree::WithMaxDirFileNum(maxDirFileNum > 0 ? maxDirFileNum : mtree::DefaultMaxDirFileNum),
      mtree::WithMaxIndexingFileNum(maxIndexingFileNum > 0 ? maxIndexingFileNum : mtree::DefaultMaxIndexingFileNum),
      mtree::WithMaxDirIndexingFileNum(maxDirIndexingFileNum > 0 ? maxDirIndexingFileNum : mtree::DefaultMaxIndexingDirFileNum),
      mtree::WithLogger(EngineLogger()),
      enableSimhash ? mtree::WithDefaultSimHashOptions() : mtree::WithDisableSimHash()};
  m->tree_ = mtree::NewMerkleTree("", opts);
  m->enableSimhash_ = enableSimhash;
  m->isActive_.store(true);
  return m;
}

Options WithTimeout(base::Duration d) {
  return [d](BuildMerkleTreeOptions& o) { o.Timeout = d; };
}

void RegisterWorkspaceMerkleTree(const std::string& workspacePath, std::shared_ptr<MerkleTree> tree) {
  auto& reg = GlobalMerkleTreeMap();
  std::lock_guard lock(reg.mu);
  if (tree) {
    reg.trees[workspacePath] = std::move(tree);
  } else {
    reg.trees.erase(workspacePath);
  }
}

std::shared_ptr<MerkleTree> LookupWorkspaceMerkleTree(const std::string& workspacePath) {
  auto& reg = GlobalMerkleTreeMap();
  std::lock_guard lock(reg.mu);
  auto it = reg.trees.find(workspacePath);
  return it == reg.trees.end() ? nullptr : it->second;
}

void RegisterHookOnMtreeInitDone(HookOnMtreeInitDone hook) {
  auto& h = hooksOnMtreeInitDone();
  std::unique_lock lock(h.mu);
  h.hooks.push_back(std::move(hook));
}

void callHooksOnMtreeInitDone(const std::string& workspacePath) {
  std::vector<HookOnMtreeInitDone> copy;
  {
    auto& h = hooksOnMtreeInitDone();
    std::shared_lock lock(h.mu);
    copy = h.hooks;
  }
  for (const auto& hook : copy) {
    if (hook) hook(workspacePath);
  }
}

std::shared_ptr<MerkleTree> NewWorkspaceMerkleTree(const std::string& workspacePath, const std::vector<Options>& opts) {
  while (true) {
    try {
      globalMTreeInit();
      BuildMerkleTreeOptions o;
      for (const auto& f : opts) {
        if (f) f(o);
      }
      // The registry first: the common call costs one look-up and no file status.
      if (auto m = LookupWorkspaceMerkleTree(workspacePath)) return m;
      if (util::IsIllegalExistingWorkspace(workspacePath)) {
        wlog::Debugf("[workspaceTree] workspacePath is illegal, skip indexing building and tree building, workspacePath: {}",
                     workspacePath);
        return NewTmpMerkleTree(workspacePath);
      }

      std::shared_ptr<workspaceInitState> state;
      {
        auto& s = workspaceInitStates();
        std::lock_guard lock(s.mu);
        auto& slot = s.states[workspacePath];
        if (!slot) {
          slot = std::make_shared<workspaceInitState>();
          slot->createdAt = base::Now();
        }
        state = slot;
      }
      std::unique_lock sl(state->mu);
      if (state->initialized) {
        {
          auto& s = workspaceInitStates();
          std::lock_guard lock(s.mu);
          if (auto it = s.states.find(workspacePath); it != s.states.end() && it->second == state) s.states.erase(it);
        }
        sl.unlock();
        wlog::Warnf("[workspaceTree] init state already used, recreating new state for workspacePath: {}", workspacePath);
        continue;
      }
      if (auto m = LookupWorkspaceMerkleTree(workspacePath)) {
        sl.unlock();
        wlog::Debugf("[workspaceTree] get merkle tree from map after lock, workspacePath: {}", workspacePath);
        return m;
      }
      if (state->isInitializing) {
        auto done = state->initDone;
        sl.unlock();
        wlog::Debugf("[workspaceTree] another task is initializing, wait for at most {}s, workspacePath: {}", Seconds(o.Timeout),
                     workspacePath);
        if (!done->WaitFor(o.Timeout)) {
          wlog::Warnf("[workspaceTree] wait for initialization timeout after {}, returning tmp tree, workspacePath: {}",
                      DurationText(o.Timeout), workspacePath);
          return NewTmpMerkleTree(workspacePath);
        }
        std::optional<base::Error> err;
        {
          std::lock_guard l2(state->mu);
          err = state->err;
        }
        if (err) {
          wlog::Errorf("[workspaceTree] initialization completed with error, returning tmp tree, workspacePath: {}, err: {}",
                       workspacePath, err->String());
          return NewTmpMerkleTree(workspacePath);
        }
        if (auto m = LookupWorkspaceMerkleTree(workspacePath)) return m;
        wlog::Errorf("[workspaceTree] initialization completed but tree is nil, returning tmp tree, workspacePath: {}", workspacePath);
        return NewTmpMerkleTree(workspacePath);
      }
      state->isInitializing = true;
      sl.unlock();
      auto req = std::make_shared<treeOperationRequest>();
      req->operationType = TreeOperationInitialize;
      req->workspacePath = workspacePath;
      req->reason = "first initialization";
      req->doneChan = std::make_shared<DoneSignal>();
      if (!GlobalTreeScheduler().SubmitInitialize(req, std::chrono::seconds(5))) {
        wlog::Errorf("[workspaceTree] failed to submit initialization request (queue full), workspacePath: {}", workspacePath);
        std::lock_guard l2(state->mu);
        state->err = base::Error("initialization queue full");
        state->isInitializing = false;
        state->initialized = true;
        state->initDone->Close();
        return NewTmpMerkleTree(workspacePath);
      }
      wlog::Debugf("[workspaceTree] initialization request submitted to scheduler, workspacePath: {}", workspacePath);
      if (!req->doneChan->WaitFor(o.Timeout)) {
        wlog::Warnf("[workspaceTree] initialization timeout after {}, returning tmp tree, workspacePath: {}", DurationText(o.Timeout),
                    workspacePath);
        return NewTmpMerkleTree(workspacePath);
      }
      if (auto m = LookupWorkspaceMerkleTree(workspacePath)) {
        wlog::Debugf("[workspaceTree] initialization completed successfully, workspacePath: {}", workspacePath);
        return m;
      }
      wlog::Errorf("[workspaceTree] initialization completed but tree not found in map, workspacePath: {}", workspacePath);
      return NewTmpMerkleTree(workspacePath);
    } catch (const std::exception& e) {
      wlog::Errorf("[workspaceTree] NewWorkspaceMerkleTree panic: {}", e.what());
      core::stable::RecoverThenReport(base::Background(), "NewWorkspaceMerkleTree", std::current_exception(), {workspacePath});
      return NewTmpMerkleTree(workspacePath);
    }
  }
}

// ---- scheduler operations ----

void SetInitializeFunc(InitializeFunc fn) {
  auto& o = initializeOverride();
  std::lock_guard lock(o.mu);
  o.fn = std::move(fn);
}

void executeInitialization(const RequestPtr& req) {
  std::shared_ptr<workspaceInitState> state;
  {
    auto& s = workspaceInitStates();
    std::lock_guard lock(s.mu);
    if (auto it = s.states.find(req->workspacePath); it != s.states.end()) state = it->second;
  }
  if (!state) {
    wlog::Errorf("[workspaceTree] initState not found for workspace: {}", req->workspacePath);
    return;
  }
  const bool enableSimhash = util::Flags().GetBoolConfigWithEnv("codebase.mtree.simhash.enable", util::kFlagScopeClient, true);
  wlog::Debugf("[workspaceTree] start initializing merkle tree through scheduler, workspacePath: {}, enableSimhash: {}",
               req->workspacePath, enableSimhash);
  auto m = newMerkleTree(0, 0, 0, 0, 0, enableSimhash);
  InitializeFunc fn;
  {
    auto& o = initializeOverride();
    std::lock_guard lock(o.mu);
    fn = o.fn;
  }
  auto st = fn ? fn(*m, req->workspacePath) : m->Initialize(req->workspacePath);
  if (!st) {
    wlog::Errorf("[workspaceTree] Initialize tree failed for workspace {}: {}", req->workspacePath, st.error().String());
    std::lock_guard lock(state->mu);
    if (!state->initialized) {
      state->err = st.error();
      state->isInitializing = false;
      state->initialized = true;
      state->initDone->Close();
    }
    return;
  }
  wlog::Debugf("[workspaceTree] Initialize tree success for workspace: {}", req->workspacePath);
  if (auto live = m->LiveTree()) {
    if (auto w = WriteTree(req->workspacePath, live.get()); !w) {
      wlog::Errorf("[workspaceTree] {} write new tree failed: {}", req->workspacePath, w.error().String());
    }
  }
  RegisterWorkspaceMerkleTree(req->workspacePath, m);
  {
    std::lock_guard lock(state->mu);
    if (!state->initialized) {
      state->isInitializing = false;
      state->initialized = true;
      state->initDone->Close();
    } else if (state->err) {
      wlog::Infof("[workspaceTree] cleared error for workspace: {}, err: {}", req->workspacePath, state->err->String());
      state->err.reset();
    }
  }
  const std::string path = req->workspacePath;
  core::stable::GoSafe(base::Background(), [path] { callHooksOnMtreeInitDone(path); }, "codebase", {path});
}

void executeTreeOperation(const RequestPtr& req) {
  if (!req || !req->doneChan) {
    wlog::Error("[workspaceTree] Invalid request: req or doneChan is nil");
    return;
  }
  struct CloseDone {
    std::shared_ptr<DoneSignal> d;
    ~CloseDone() { d->Close(); }
  } closeDone{req->doneChan};
  try {
    switch (req->operationType) {
      case TreeOperationInitialize:
        executeInitialization(req);
        break;
      case TreeOperationRebuild:
        if (!req->mTree) {
          wlog::Errorf("[workspaceTree] Invalid request: mTree is nil, cannot rebuild, workspace: {}", req->workspacePath);
        }
        // Rebuilds are requested by the managers' timers, which are not built yet.
        break;
      default:
        wlog::Errorf("[workspaceTree] Unknown operation type: {}", static_cast<int>(req->operationType));
    }
  } catch (const std::exception& e) {
    wlog::Errorf("[workspaceTree] Execute tree operation panic for workspace {}: {}", req->workspacePath, e.what());
  }
}

void cleanupExpiredInitStates() {
  try {
    auto& s = workspaceInitStates();
    std::lock_guard lock(s.mu);
    int removed = 0;
    const auto now = base::Now();
    for (auto it = s.states.begin(); it != s.states.end();) {
      bool expired = false;
      {
        std::lock_guard sl(it->second->mu);
        expired = it->second->initialized && now - it->second->createdAt > std::chrono::hours(1);
      }
      if (expired) {
        wlog::Debugf("[workspaceTree] cleaned expired init state for workspace: {}", it->first);
        it = s.states.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    if (removed > 0) wlog::Infof("[workspaceTree] cleaned {} expired init states", removed);
  } catch (const std::exception& e) {
    wlog::Errorf("[workspaceTree] cleanupExpiredInitStates panic: {}", e.what());
  }
}

}  // namespace kemor::tree
