#include "service/back_flow/mtree_diff.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "base/clock.h"
#include "common/logging/logging.h"

namespace kemor::service::back_flow {
namespace {

namespace log = common::logging;
using tree::mtree::kNodeTypeDir;
using tree::mtree::kNodeTypeLeaf;
using tree::mtree::kNodeTypeRoot;

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::GetClock().Now().time_since_epoch()).count();
}

void IndexNodes(const MerkleNode& n, std::unordered_map<std::string, const MerkleNode*>& out) {
  out.emplace(n.RelativePath, &n);
  for (const auto& c : n.Children) IndexNodes(c, out);
}

void SortByPath(std::vector<MerkleNode>& v) {
  std::sort(v.begin(), v.end(), [](const MerkleNode& a, const MerkleNode& b) { return a.RelativePath < b.RelativePath; });
}

void SortLongestFirst(std::vector<MerkleNode>& v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const MerkleNode& a, const MerkleNode& b) { return a.RelativePath.size() > b.RelativePath.size(); });
}

std::string NodeText(const MerkleNode* n) {
  if (!n) return "<nil>";
  return fmt::format("{{RelativePath:{} Hash:{} Type:{} MTime:{} Children:{}}}", n->RelativePath, n->Hash, n->Type, n->MTime,
                     n->Children.size());
}

std::string TreeText(const MerkleTree* t) {
  if (!t) return "<nil>";
  return fmt::format("{{RootPath:{} DirNum:{} FileNum:{}}}", t->RootPath, t->DirNum, t->FileNum);
}

bool removeNodeFromParent(MerkleNode& parent, const std::string& path) {
  for (auto it = parent.Children.begin(); it != parent.Children.end(); ++it) {
    if (it->RelativePath == path) {
      parent.Children.erase(it);
      return true;
    }
  }
  for (auto& c : parent.Children) {
    if (removeNodeFromParent(c, path)) return true;
  }
  return false;
}

bool updateNodeInParent(MerkleNode& parent, const MerkleNode& node) {
  for (auto& c : parent.Children) {
    if (c.RelativePath == node.RelativePath) {
      c = node;
      return true;
    }
  }
  for (auto& c : parent.Children) {
    if (updateNodeInParent(c, node)) return true;
  }
  return false;
}

bool nodeExists(const MerkleNode& n, const std::string& path) {
  if (n.RelativePath == path) return true;
  for (const auto& c : n.Children) {
    if (nodeExists(c, path)) return true;
  }
  return false;
}

std::string ParentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool addNodeToParent(MerkleNode& current, const std::string& parentPath, const MerkleNode& node) {
  if (current.RelativePath == parentPath) {
    current.Children.push_back(node);
    return true;
  }
  for (auto& c : current.Children) {
    if (addNodeToParent(c, parentPath, node)) return true;
  }
  if (current.RelativePath == ParentOf(parentPath)) {
    MerkleNode dir;
    dir.RelativePath = parentPath;
    dir.Type = kNodeTypeDir;
    dir.MTime = NowMillis();
    dir.Children.push_back(node);
    current.Children.push_back(std::move(dir));
    return true;
  }
  return false;
}

void recalculateAllHashes(const std::string& rootPath, MerkleNode& n) {
  if (n.Type == kNodeTypeLeaf) return;  // a file's hash is its content's; the difference carries it
  std::sort(n.Children.begin(), n.Children.end(),
            [](const MerkleNode& a, const MerkleNode& b) { return a.RelativePath < b.RelativePath; });
  for (auto& c : n.Children) recalculateAllHashes(rootPath, c);
  if (auto st = tree::mtree::ComputeNodeHash(rootPath, &n, nullptr); !st) log::Errorf("recalculateAllHashes failed: {}", st.error().String());
}

}  // namespace

int64_t MTreeDiff::GetNodeCount() const {
  return static_cast<int64_t>(AddedNodes.size() + DeletedNodes.size() + ModifiedNodes.size());
}

bool MTreeDiff::IsEmptyDiff() const { return GetNodeCount() == 0; }

std::string MTreeDiff::GetDiffSummary() const {
  int64_t total = WorkspaceDirCount + WorkspaceFileCount;
  double ratio = total > 0 ? static_cast<double>(GetNodeCount()) / static_cast<double>(total) * 100.0 : 0.0;
  return fmt::format(R"({{"added":{},"deleted":{},"modified":{},"total":{},"diff_ratio":{:.2f}}})", AddedNodes.size(),
                     DeletedNodes.size(), ModifiedNodes.size(), total, ratio);
}

std::string ToJson(const MTreeDiff& d) {
  nlohmann::ordered_json j;
  j["addedNodes"] = nlohmann::json(d.AddedNodes.empty() ? nlohmann::json::array() : nlohmann::json(d.AddedNodes));
  j["deletedNodes"] = nlohmann::json(d.DeletedNodes.empty() ? nlohmann::json::array() : nlohmann::json(d.DeletedNodes));
  j["modifiedNodes"] = nlohmann::json(d.ModifiedNodes.empty() ? nlohmann::json::array() : nlohmann::json(d.ModifiedNodes));
  j["timestamp"] = d.Timestamp;
  j["srcRootHash"] = d.SrcRootHash;
  j["dstRootHash"] = d.DstRootHash;
  j["workspaceFileCount"] = d.WorkspaceFileCount;
  j["workspaceDirCount"] = d.WorkspaceDirCount;
  return j.dump();
}

base::Result<MTreeDiff> ParseMTreeDiff(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Fail("difference is not a JSON object");
  try {
    MTreeDiff d;
    d.AddedNodes = j.value("addedNodes", std::vector<MerkleNode>{});
    d.DeletedNodes = j.value("deletedNodes", std::vector<MerkleNode>{});
    d.ModifiedNodes = j.value("modifiedNodes", std::vector<MerkleNode>{});
    d.Timestamp = j.value("timestamp", int64_t{0});
    d.SrcRootHash = j.value("srcRootHash", "");
    d.DstRootHash = j.value("dstRootHash", "");
    d.WorkspaceFileCount = j.value("workspaceFileCount", int64_t{0});
    d.WorkspaceDirCount = j.value("workspaceDirCount", int64_t{0});
    return d;
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("difference: {}", e.what());
  }
}

MTreeDiff emptyMTreeDiff(const std::string& rootHash, int64_t fileCount, int64_t dirCount) {
  MTreeDiff d;
  d.Timestamp = NowMillis();
  d.SrcRootHash = rootHash;
  d.DstRootHash = rootHash;
  d.WorkspaceFileCount = fileCount;
  d.WorkspaceDirCount = dirCount;
  return d;
}

base::Result<MTreeDiff> CalculateMTreeDiffWithCheck(const MerkleTree* oldTree, const MerkleTree* newTree, bool check) {
  if (!oldTree || !newTree) return base::Fail("trees cannot be nil");
  if (!oldTree->Root || !newTree->Root) return base::Fail("trees root is nil");
  MTreeDiff d;
  d.SrcRootHash = oldTree->Root->Hash;
  d.DstRootHash = newTree->Root->Hash;
  d.Timestamp = NowMillis();
  auto [dirs, files, indexing] = newTree->Count();
  (void)indexing;
  d.WorkspaceDirCount = dirs;
  d.WorkspaceFileCount = files;

  std::unordered_map<std::string, const MerkleNode*> oldNodes, newNodes;
  IndexNodes(*oldTree->Root, oldNodes);
  IndexNodes(*newTree->Root, newNodes);
  for (const auto& [path, n] : oldNodes) {
    if (!newNodes.count(path)) d.DeletedNodes.push_back(*n);
  }
  for (const auto& [path, n] : newNodes) {
    auto old = oldNodes.find(path);
    if (old == oldNodes.end()) {
      d.AddedNodes.push_back(*n);
      continue;
    }
    const MerkleNode& o = *old->second;
    bool modified = false;
    if (n->Type == kNodeTypeLeaf) {
      modified = n->Hash != o.Hash || n->Type != o.Type || n->MTime != o.MTime;
    } else if (n->Type == kNodeTypeDir) {
      modified = n->Type != o.Type || n->MTime != o.MTime;
    }
    if (modified) d.ModifiedNodes.push_back(*n);
  }
  SortByPath(d.AddedNodes);
  SortByPath(d.DeletedNodes);
  SortByPath(d.ModifiedNodes);

  if (check) {
    auto restored = RestoreTreeFromDiff(oldTree, &d);
    if (!restored.tree) return base::Fail(restored.err->Wrap("restore tree from diff failed"));
    if (restored.err) return base::Fail(restored.err->Wrap("restore tree from diff failed"));
    auto [equal, why] = treesEqual(newTree, restored.tree.get());
    if (!equal) return base::Failf("restore tree from diff failed, tree not equal: {}", why);
  }
  return d;
}

RestoredTree RestoreTreeFromDiff(const MerkleTree* oldTree, const MTreeDiff* diff) {
  if (!oldTree || !diff) return {nullptr, base::Error("originalTree and diff cannot be nil")};
  if (!oldTree->Root) return {nullptr, base::Error("originalTree root is nil")};
  if (diff->SrcRootHash != oldTree->Root->Hash) {
    return {nullptr, base::Errorf("src root hash not match, src: {}, original: {}", diff->SrcRootHash, oldTree->Root->Hash)};
  }
  // every field of every node is copied, so that a correct difference rebuilds an equal tree
  auto t = std::make_shared<MerkleTree>(*oldTree);
  t->Root = std::make_shared<MerkleNode>(*oldTree->Root);

  auto deleted = diff->DeletedNodes, modified = diff->ModifiedNodes, added = diff->AddedNodes;
  SortLongestFirst(deleted);
  SortLongestFirst(modified);
  SortLongestFirst(added);
  for (const auto& n : deleted) {
    // a deleted folder's entries went with it
    if (!nodeExists(*t->Root, n.RelativePath)) continue;
    if (auto st = removeNodeFromTree(*t, n.RelativePath); !st) {
      return {nullptr, st.error().Wrap(fmt::format("failed to remove node {}", n.RelativePath))};
    }
  }
  for (const auto& n : modified) {
    if (auto st = updateNodeInTree(*t, n); !st) {
      return {nullptr, st.error().Wrap(fmt::format("failed to update node {}", n.RelativePath))};
    }
  }
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    if (auto st = addNodeToTree(*t, *it); !st) {
      return {nullptr, st.error().Wrap(fmt::format("failed to add node {}", it->RelativePath))};
    }
  }
  t->recalculateCounts();
  recalculateAllHashes(t->RootPath, *t->Root);
  if (!diff->DstRootHash.empty() && diff->DstRootHash != t->Root->Hash) {
    return {t, base::Errorf("dst root hash not match, dst: {}, restored: {}", diff->DstRootHash, t->Root->Hash)};
  }
  return {t, std::nullopt};
}

std::pair<bool, std::string> treesEqual(const MerkleTree* t1, const MerkleTree* t2) {
  if (!t1 && !t2) return {true, fmt::format("t1 and t2 are both nil: {}, {}", TreeText(t1), TreeText(t2))};
  if (!t1 || !t2) return {false, fmt::format("t1 and t2 are not both nil: {}, {}", TreeText(t1), TreeText(t2))};
  if (t1->RootPath != t2->RootPath || t1->DirNum != t2->DirNum || t1->FileNum != t2->FileNum) {
    return {false, fmt::format("t1 and t2 have different basic attributes: {}, {}", TreeText(t1), TreeText(t2))};
  }
  return nodesEqual(t1->Root.get(), t2->Root.get());
}

std::pair<bool, std::string> nodesEqual(const MerkleNode* n1, const MerkleNode* n2) {
  if (!n1 && !n2) return {true, fmt::format("n1 and n2 are both nil: {}, {}", NodeText(n1), NodeText(n2))};
  if (!n1 || !n2) return {false, fmt::format("n1 and n2 are not both nil: {}, {}", NodeText(n1), NodeText(n2))};
  if (n1->RelativePath != n2->RelativePath || n1->Hash != n2->Hash || n1->Type != n2->Type) {
    return {false, fmt::format("n1 and n2 have different basic attributes: {}, {}", NodeText(n1), NodeText(n2))};
  }
  if (n1->Children.size() != n2->Children.size()) {
    return {false, fmt::format("n1 and n2 have different children length: {}, {}", NodeText(n1), NodeText(n2))};
  }
  for (size_t i = 0; i < n1->Children.size(); ++i) {
    auto [eq, why] = nodesEqual(&n1->Children[i], &n2->Children[i]);
    if (!eq) return {false, fmt::format("n1 and n2 have different children: {}, {}, {}", NodeText(n1), NodeText(n2), why)};
  }
  return {true, ""};
}

base::Status removeNodeFromTree(MerkleTree& t, const std::string& path) {
  if (!t.Root) return base::Fail("tree root is nil");
  if (path.empty() || path == t.Root->RelativePath) return base::Fail("cannot remove root node");
  if (!removeNodeFromParent(*t.Root, path)) return base::Failf("node not found: {}", path);
  return base::Ok();
}

base::Status updateNodeInTree(MerkleTree& t, const MerkleNode& node) {
  if (!t.Root) return base::Fail("tree root is nil");
  if (!updateNodeInParent(*t.Root, node)) return base::Failf("node not found: {}", node.RelativePath);
  return base::Ok();
}

base::Status addNodeToTree(MerkleTree& t, const MerkleNode& node) {
  if (!t.Root) return base::Fail("tree root is nil");
  if (nodeExists(*t.Root, node.RelativePath)) return base::Ok();
  auto slash = node.RelativePath.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    t.Root->Children.push_back(node);
    return base::Ok();
  }
  auto parent = node.RelativePath.substr(0, slash);
  if (!addNodeToParent(*t.Root, parent, node)) return base::Failf("parent node not found: {}", parent);
  return base::Ok();
}

}  // namespace kemor::service::back_flow
