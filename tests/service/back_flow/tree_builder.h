#pragma once
// Hand-built workspace trees for the difference tests: files given by path, hash and modification time;
// folders made on the way, children in path order, folder hashes and counts computed as the tree does.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tree/merkle_tree.h"
#include "tree/mtree/mtree.h"

namespace kemor::service::back_flow::testtree {

using tree::mtree::MerkleNode;
using tree::mtree::MerkleTree;
using TreeRecord = tree::mtree::MerkleTree;

struct FileSpec {
  std::string path;  // "a/b.txt"
  std::string hash;
  int64_t mtime = 1;
};

inline MerkleNode& Child(MerkleNode& parent, const std::string& path, const char* type, int64_t mtime) {
  for (auto& c : parent.Children) {
    if (c.RelativePath == path) return c;
  }
  MerkleNode n;
  n.RelativePath = path;
  n.Type = type;
  n.MTime = mtime;
  n.Indexing = true;
  parent.Children.push_back(n);
  return parent.Children.back();
}

inline void Finish(MerkleNode& n, const std::string& rootPath) {
  for (auto& c : n.Children) Finish(c, rootPath);
  if (n.Type != tree::mtree::kNodeTypeLeaf) (void)tree::mtree::ComputeNodeHash(rootPath, &n, nullptr);
}

// dirMtimes: folder path -> modification time (default 1).
inline MerkleTree Build(const std::vector<FileSpec>& files, const std::map<std::string, int64_t>& dirMtimes = {},
                        const std::string& rootPath = "/ws") {
  MerkleTree t;
  t.RootPath = rootPath;
  t.Root = std::make_shared<MerkleNode>();
  t.Root->Type = tree::mtree::kNodeTypeRoot;
  t.Root->Indexing = true;
  for (const auto& f : files) {
    MerkleNode* cur = t.Root.get();
    size_t pos = 0;
    while ((pos = f.path.find('/', pos)) != std::string::npos) {
      auto dir = f.path.substr(0, pos);
      auto it = dirMtimes.find(dir);
      cur = &Child(*cur, dir, tree::mtree::kNodeTypeDir, it == dirMtimes.end() ? 1 : it->second);
      ++pos;
    }
    auto& leaf = Child(*cur, f.path, tree::mtree::kNodeTypeLeaf, f.mtime);
    leaf.Hash = f.hash;
  }
  Finish(*t.Root, rootPath);
  t.recalculateCounts();
  return t;
}

// A registered tree manager whose tree the test sets.
class FakeManager : public tree::MerkleTree {
 public:
  explicit FakeManager(TreeRecord t) : tree_(std::make_shared<TreeRecord>(std::move(t))) {}
  void Set(TreeRecord t) {
    std::lock_guard lock(mu_);
    tree_ = std::make_shared<TreeRecord>(std::move(t));
  }
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override { return base::Ok(); }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Ok(); }
  std::vector<std::string> TreeToList() const override { return {}; }
  std::shared_ptr<TreeRecord> Clone(bool) const override {
    std::lock_guard lock(mu_);
    return std::make_shared<TreeRecord>(*tree_);
  }
  int64_t GetLeafNodeCount(bool) const override {
    std::lock_guard lock(mu_);
    return std::get<2>(tree_->Count());
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<TreeRecord> tree_;
};

}  // namespace kemor::service::back_flow::testtree
