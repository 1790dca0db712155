#include "tree/merkle_tree.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace kemor::tree {

namespace {

class TmpMerkleTree final : public MerkleTree {
 public:
  bool HasTree() const override { return false; }
  bool IsTmp() const override { return true; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override {
    return base::Fail(kErrMtreeNotInitialized);
  }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Fail(kErrMtreeNotInitialized); }
  std::vector<std::string> TreeToList() const override { return {}; }
};

struct MerkleTreeRegistry {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<MerkleTree>> trees;
};

// Never destroyed: managers may be looked up from tasks that outlive main.
MerkleTreeRegistry& GlobalMerkleTreeMap() {
  static auto* registry = new MerkleTreeRegistry;
  return *registry;
}

}  // namespace

bool Usable(const MerkleTree& tree) { return tree.HasTree() && !tree.IsTmp(); }

std::shared_ptr<MerkleTree> NewTmpMerkleTree(const std::string&) { return std::make_shared<TmpMerkleTree>(); }

std::shared_ptr<MerkleTree> NewWorkspaceMerkleTree(const std::string& workspacePath) {
  {
    auto& reg = GlobalMerkleTreeMap();
    std::lock_guard lock(reg.mu);
    if (auto it = reg.trees.find(workspacePath); it != reg.trees.end()) return it->second;
  }
  return NewTmpMerkleTree(workspacePath);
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

}  // namespace kemor::tree
