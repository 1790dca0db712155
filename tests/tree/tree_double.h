#pragma once
// Test helpers: a folder's tree with fixed counts and rendering that remembers the options it was rendered
// with, and a fixture registering such trees as workspace folders.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "definition/chat_ask_records.h"
#include "tree/merkle_tree.h"

namespace kemor::tree::testing {

class TreeDouble : public ::kemor::tree::MerkleTree {
 public:
  // unindexedExtra: files counted only when not asking for indexed ones.
  TreeDouble(int64_t dirs, int64_t indexedFiles, std::string text, int64_t unindexedExtra = 1000)
      : dirs_(dirs), files_(indexedFiles), extra_(unindexedExtra), text_(std::move(text)) {}
  bool IsTmpTree() const override { return false; }
  base::Status DeleteFiles(const std::vector<std::string>&, bool) override { return base::Ok(); }
  base::Status IndexFiles(const std::vector<std::string>&) override { return base::Ok(); }
  std::vector<std::string> TreeToList() const override { return {}; }
  int64_t GetLeafNodeCount(bool onlyIndexing) const override { return onlyIndexing ? files_ : files_ + extra_; }
  int64_t GetNotLeafNodeCount() const override { return dirs_; }
  std::string GetTree(const RenderOptions& o) const override {
    std::lock_guard lock(mu_);
    rendered_.push_back(o);
    return text_;
  }
  std::vector<RenderOptions> Rendered() const {
    std::lock_guard lock(mu_);
    return rendered_;
  }
  // The token budgets it was rendered with, in order.
  std::vector<int> Budgets() const {
    std::vector<int> out;
    for (const auto& o : Rendered()) out.push_back(o.MaxTokens);
    return out;
  }
  // The indent of the last rendering.
  std::string Indent() const {
    auto r = Rendered();
    return r.empty() ? std::string() : r.back().IndentChars;
  }

 private:
  int64_t dirs_, files_, extra_;
  std::string text_;
  mutable std::mutex mu_;
  mutable std::vector<RenderOptions> rendered_;
};

// Registers tree doubles as workspace folders and forgets them after the test.
class TreeFolders : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& p : registered_) RegisterWorkspaceMerkleTree(p, nullptr);
  }
  std::shared_ptr<TreeDouble> Folder(const std::string& path, int64_t dirs, int64_t files, std::string text) {
    auto t = std::make_shared<TreeDouble>(dirs, files, std::move(text), unindexedExtra_);
    RegisterWorkspaceMerkleTree(path, t);
    registered_.push_back(path);
    folders_.push_back({"file://" + path, path});
    return t;
  }
  int64_t unindexedExtra_ = 1000;
  std::vector<std::string> registered_;
  std::vector<definition::WorkspaceFolder> folders_;
};

}  // namespace kemor::tree::testing
