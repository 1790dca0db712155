#include "tree/persist.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/logging/logging.h"
#include "definition/records.h"
#include "global/global.h"
#include "util/folders.h"
#include "util/paths.h"

namespace kemor::tree {

namespace {

namespace plog = ::kemor::common::logging;
namespace fs = std::filesystem;

constexpr int kCurrentTreeVersion = 2;

std::string TreeBaseDir() { return util::pathx::Join(util::GetZarnHomePath(), "index/tree"); }

std::string WorkspaceName(const std::string& workspaceUri) {
  size_t cut = workspaceUri.find_last_of("/\\");
  return cut == std::string::npos ? workspaceUri : workspaceUri.substr(cut + 1);
}

}  // namespace

std::string TreeVersionFolderName() { return global::IsReleaseVersion() ? "v2" : "v2_dev"; }

std::string GetTreeStorageFilePath(const std::string& workspaceUri) {
  if (workspaceUri.empty()) return "";
  std::string dir = util::pathx::Join(TreeBaseDir(), TreeVersionFolderName());
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      plog::Errorf("[workspaceTree] create dir {} failed: {}", dir, ec.message());
      return "";
    }
  }
  return util::pathx::Join(dir, WorkspaceName(workspaceUri) + "_" + definition::GetWorkspaceId(workspaceUri) + ".json");
}

base::Status WriteTree(const std::string& workspaceUri, const mtree::MerkleTree* t) {
  if (workspaceUri.empty()) return base::Fail("workspaceUri is empty");
  if (!t || !t->Root) return base::Fail("t is nil or t.Root is nil");
  tryCleanOldTreeVersions();
  return mtree::SaveToFile(t, GetTreeStorageFilePath(workspaceUri), global::IsReleaseVersion());
}

base::Result<std::shared_ptr<mtree::MerkleTree>> ReadTree(const std::string& workspaceUri, mtree::IgnoreFunc baseIgnoreFunc,
                                                          mtree::IgnoreFunc indexIgnoreFunc) {
  if (workspaceUri.empty()) return base::Fail("workspaceUri is empty");
  auto t = mtree::LoadFromFile(GetTreeStorageFilePath(workspaceUri), global::IsReleaseVersion());
  if (!t) return base::Fail(t.error());
  auto& tree = **t;
  tree.BaseIgnoreFunc = std::move(baseIgnoreFunc);
  tree.IndexIgnoreFunc = std::move(indexIgnoreFunc);
  tree.MaxDirFileNum = mtree::DefaultMaxDirFileNum;
  tree.MaxFileNum = mtree::DefaultMaxFileNum;
  tree.MaxDepth = mtree::DefaultMaxDepth;
  tree.MaxIndexingFileNum = mtree::DefaultMaxIndexingFileNum;
  tree.MaxIndexingDirFileNum = mtree::DefaultMaxIndexingDirFileNum;
  tree.RootPath = workspaceUri;
  tree.Logger = std::make_shared<const plog::Logger>(plog::Default());
  return t;
}

std::pair<bool, base::Status> PersistTree(const std::string& workspaceUri, const mtree::MerkleTree* newTree,
                                          const mtree::MerkleTree* oldTree, base::TimePoint lastPersistedAt) {
  if (!newTree || !newTree->Root) return {false, base::Fail("newTree is nil or newTree.Root is nil")};
  if (workspaceUri.empty()) return {false, base::Fail("workspaceUri is empty")};
  if (!oldTree || !oldTree->Root) {
    plog::Debugf("[workspaceTree] {} no old tree provided, write new tree directly", workspaceUri);
    return {true, WriteTree(workspaceUri, newTree)};
  }
  if (oldTree->Root->RHash != newTree->Root->RHash || oldTree->Root->Hash != newTree->Root->Hash) {
    plog::Debugf("[workspaceTree] {} old tree root hash does not equal to new tree root hash, write new tree", workspaceUri);
    return {true, WriteTree(workspaceUri, newTree)};
  }
  if (lastPersistedAt != base::TimePoint{}) {
    auto since = base::Now() - lastPersistedAt;
    if (since >= std::chrono::minutes(10)) {
      plog::Infof("[workspaceTree] {} tree hash unchanged but persist interval exceeded ({:.1f} minutes), force write tree",
                  workspaceUri, std::chrono::duration<double, std::ratio<60>>(since).count());
      return {true, WriteTree(workspaceUri, newTree)};
    }
  }
  plog::Debugf("[workspaceTree] {} old tree root hash equals to new tree root hash, no need to write tree", workspaceUri);
  return {false, base::Ok()};
}

int parseTreeVersion(const std::string& version) {
  std::string v = version;
  if (!v.empty() && v[0] == 'v') v.erase(0, 1);
  v = v.substr(0, v.find('_'));
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) || v.size() > 9) return 0;
  return std::stoi(v);
}

std::vector<std::string> getOldTreeVersionDirs() {
  std::vector<std::string> out;
  std::string base = TreeBaseDir();
  std::error_code ec;
  if (!fs::exists(base, ec)) return out;
  fs::directory_iterator it(base, ec), end;
  if (ec) {
    plog::Warnf("[workspaceTree] Failed to read tree base directory {}: {}", base, ec.message());
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    int v = parseTreeVersion(it->path().filename().string());
    if (v > 0 && v < kCurrentTreeVersion) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void cleanOldTreeVersions() {
  auto dirs = getOldTreeVersionDirs();
  if (dirs.empty()) {
    plog::Debug("[workspaceTree] No old tree version directories to clean");
    return;
  }
  plog::Infof("[workspaceTree] Starting to clean {} old tree version directories", dirs.size());
  for (const auto& d : dirs) {
    plog::Infof("[workspaceTree] Removing old tree version directory: {}", d);
    std::error_code ec;
    fs::remove_all(d, ec);
    if (ec) {
      plog::Errorf("[workspaceTree] Failed to remove old tree version directory {}: {}", d, ec.message());
    } else {
      plog::Infof("[workspaceTree] Successfully removed old tree version directory: {}", d);
    }
  }
  plog::Info("[workspaceTree] Finished cleaning old tree version directories");
}

void tryCleanOldTreeVersions() {
  static std::once_flag once;
  // a plain thread on the steady clock: the process clock may be a test's fake one
  std::call_once(once, [] {
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      cleanOldTreeVersions();
    }).detach();
  });
}

std::pair<std::string, bool> getSimhashFingerprint(const mtree::MerkleTree*) {
  // The similarity fingerprint is computed by the similarity package, which is not built yet.
  return {"", false};
}

std::vector<const mtree::MerkleNode*> GetDifferenceSet(const std::vector<const mtree::MerkleNode*>& mainNodes,
                                                       const std::vector<const mtree::MerkleNode*>& followNodes,
                                                       bool hashEqualRequired) {
  std::unordered_map<std::string_view, const mtree::MerkleNode*> follow;
  follow.reserve(followNodes.size());
  for (const auto* n : followNodes) {
    if (n) follow[n->RelativePath] = n;
  }
  std::vector<const mtree::MerkleNode*> out;
  for (const auto* n : mainNodes) {
    if (!n) continue;
    auto it = follow.find(n->RelativePath);
    if (it == follow.end() || (hashEqualRequired && it->second->Hash != n->Hash)) out.push_back(n);
  }
  return out;
}

std::vector<const mtree::MerkleNode*> DiffMTreeNodes(const mtree::MerkleTree* mainTree, const mtree::MerkleTree* followTree,
                                                     bool hashEqualRequired, bool onlyLeaf, bool onlyIndexing) {
  std::vector<const mtree::MerkleNode*> out;
  if (!mainTree || !followTree) return out;
  std::vector<const mtree::MerkleNode*> mainLevel, followLevel;
  if (mainTree->Root) mainLevel.push_back(mainTree->Root.get());
  if (followTree->Root) followLevel.push_back(followTree->Root.get());
  while (!mainLevel.empty()) {
    std::vector<const mtree::MerkleNode*> nextMain, nextFollow;
    for (const auto* n : mainLevel) {
      for (const auto& c : n->Children) nextMain.push_back(&c);
    }
    for (const auto* n : followLevel) {
      for (const auto& c : n->Children) nextFollow.push_back(&c);
    }
    for (const auto* n : GetDifferenceSet(mainLevel, followLevel, hashEqualRequired)) {
      if (onlyLeaf && (n->Type != mtree::kNodeTypeLeaf || (onlyIndexing && !n->Indexing))) continue;
      out.push_back(n);
    }
    mainLevel = std::move(nextMain);
    followLevel = std::move(nextFollow);
  }
  return out;
}

}  // namespace kemor::tree
