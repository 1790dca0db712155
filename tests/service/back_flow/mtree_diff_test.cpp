#include "service/back_flow/mtree_diff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "service/back_flow/tree_builder.h"

namespace kemor::service::back_flow {
namespace {

using testtree::Build;
using testtree::FileSpec;

std::vector<std::string> Paths(const std::vector<MerkleNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.RelativePath);
  return out;
}

const std::vector<FileSpec> kBase = {{"README.md", "r1"}, {"src/a.go", "a1"}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}};

TEST(MtreeDiffTest, ChangesBetweenTrees) {
  struct Case {
    const char* name;
    std::vector<FileSpec> files;
    std::map<std::string, int64_t> dirMtimes;
    std::vector<std::string> added, deleted, modified;
  };
  const std::vector<Case> cases = {
      {"same tree", kBase, {}, {}, {}, {}},
      {"one file edited", {{"README.md", "r1"}, {"src/a.go", "a2", 2}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}}, {}, {}, {}, {"src/a.go"}},
      {"touched, same content", {{"README.md", "r1", 5}, {"src/a.go", "a1"}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}}, {}, {}, {}, {"README.md"}},
      {"renamed", {{"README.md", "r1"}, {"src/a2.go", "a1"}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}}, {{"src", 2}}, {"src/a2.go"}, {"src/a.go"}, {"src"}},
      {"new folder with two files",
       {{"README.md", "r1"}, {"src/a.go", "a1"}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}, {"new/x.go", "x"}, {"new/y.go", "y"}},
       {}, {"new", "new/x.go", "new/y.go"}, {}, {}},
      {"folder removed", {{"README.md", "r1"}, {"src/a.go", "a1"}, {"src/b.go", "b1"}}, {}, {}, {"lib", "lib/c.go"}, {}},
      {"file under an unchanged folder", {{"README.md", "r1"}, {"src/a.go", "a1"}, {"src/b.go", "b1"}, {"lib/c.go", "c2", 3}}, {}, {}, {}, {"lib/c.go"}},
  };
  auto oldTree = Build(kBase);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto newTree = Build(c.files, c.dirMtimes);
    for (bool check : {false, true}) {
      auto d = CalculateMTreeDiffWithCheck(&oldTree, &newTree, check);
      ASSERT_TRUE(d) << d.error().String();
      EXPECT_EQ(Paths(d->AddedNodes), c.added);
      EXPECT_EQ(Paths(d->DeletedNodes), c.deleted);
      EXPECT_EQ(Paths(d->ModifiedNodes), c.modified);
      EXPECT_EQ(d->SrcRootHash, oldTree.Root->Hash);
      EXPECT_EQ(d->DstRootHash, newTree.Root->Hash);
      EXPECT_EQ(d->WorkspaceFileCount, newTree.FileNum);
      EXPECT_EQ(d->WorkspaceDirCount, newTree.DirNum);
    }
  }
}

TEST(MtreeDiffTest, AddedFolderCarriesItsFiles) {
  auto oldTree = Build(kBase);
  auto newTree = Build({{"README.md", "r1"}, {"src/a.go", "a1"}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}, {"new/x.go", "x"}, {"new/y.go", "y"}});
  auto d = CalculateMTreeDiffWithCheck(&oldTree, &newTree, false);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->AddedNodes[0].RelativePath, "new");
  EXPECT_EQ(Paths(d->AddedNodes[0].Children), (std::vector<std::string>{"new/x.go", "new/y.go"}));
  auto j = nlohmann::json::parse(ToJson(*d));
  EXPECT_EQ(j["addedNodes"][0]["children"].size(), 2u);
  EXPECT_TRUE(j["deletedNodes"].is_array());
  EXPECT_TRUE(j["deletedNodes"].empty());
  auto back = ParseMTreeDiff(ToJson(*d));
  ASSERT_TRUE(back);
  EXPECT_EQ(Paths(back->AddedNodes), Paths(d->AddedNodes));
  EXPECT_EQ(back->DstRootHash, d->DstRootHash);
}

TEST(MtreeDiffTest, RestoreRebuildsTheNewTree) {
  auto oldTree = Build(kBase);
  auto newTree = Build({{"README.md", "r2", 4}, {"src/b.go", "b1"}, {"deep/er/z.go", "z"}, {"lib/c.go", "c1"}}, {{"src", 3}});
  auto d = CalculateMTreeDiffWithCheck(&oldTree, &newTree, false);
  ASSERT_TRUE(d);
  auto restored = RestoreTreeFromDiff(&oldTree, &*d);
  ASSERT_TRUE(restored.tree);
  EXPECT_FALSE(restored.err) << restored.err->String();
  auto [equal, why] = treesEqual(&newTree, restored.tree.get());
  EXPECT_TRUE(equal) << why;
  // the old tree is left as it was
  EXPECT_EQ(std::get<1>(oldTree.Count()), 4);

  MTreeDiff wrong = *d;
  wrong.SrcRootHash = "other";
  auto bad = RestoreTreeFromDiff(&oldTree, &wrong);
  EXPECT_FALSE(bad.tree);
  EXPECT_EQ(bad.err->String(), "src root hash not match, src: other, original: " + oldTree.Root->Hash);

  MTreeDiff dst = *d;
  dst.DstRootHash = "other";
  auto mismatch = RestoreTreeFromDiff(&oldTree, &dst);
  EXPECT_TRUE(mismatch.tree);
  ASSERT_TRUE(mismatch.err);
  EXPECT_EQ(mismatch.err->String().rfind("dst root hash not match, dst: other, restored: ", 0), 0u);
  EXPECT_EQ(RestoreTreeFromDiff(nullptr, &*d).err->String(), "originalTree and diff cannot be nil");
}

TEST(MtreeDiffTest, CheckCatchesAWrongDifference) {
  auto oldTree = Build(kBase);
  auto newTree = Build({{"README.md", "r1"}, {"src/a.go", "a2", 2}, {"src/b.go", "b1"}, {"lib/c.go", "c1"}});
  auto d = CalculateMTreeDiffWithCheck(&oldTree, &newTree, false);
  ASSERT_TRUE(d);
  d->ModifiedNodes.clear();
  d->DstRootHash.clear();
  auto restored = RestoreTreeFromDiff(&oldTree, &*d);
  ASSERT_TRUE(restored.tree);
  auto [equal, why] = treesEqual(&newTree, restored.tree.get());
  EXPECT_FALSE(equal);
  EXPECT_EQ(why.rfind("n1 and n2 have different basic attributes", 0), 0u) << why;
}

TEST(MtreeDiffTest, Summary) {
  MTreeDiff d;
  d.AddedNodes.resize(2);
  d.DeletedNodes.resize(1);
  d.WorkspaceDirCount = 46;
  d.WorkspaceFileCount = 54;
  EXPECT_EQ(d.GetDiffSummary(), R"({"added":2,"deleted":1,"modified":0,"total":100,"diff_ratio":3.00})");
  EXPECT_EQ(d.GetNodeCount(), 3);
  EXPECT_FALSE(d.IsEmptyDiff());
  MTreeDiff empty;
  EXPECT_EQ(empty.GetDiffSummary(), R"({"added":0,"deleted":0,"modified":0,"total":0,"diff_ratio":0.00})");
  EXPECT_TRUE(nlohmann::json::accept(empty.GetDiffSummary()));
  EXPECT_TRUE(empty.IsEmptyDiff());
}

TEST(MtreeDiffTest, TreeEdits) {
  auto t = Build({{"a/x.txt", "x"}});
  auto err = [](const base::Status& st) { return st ? std::string("ok") : st.error().String(); };
  EXPECT_EQ(err(removeNodeFromTree(t, "")), "cannot remove root node");
  EXPECT_EQ(err(removeNodeFromTree(t, "nope")), "node not found: nope");
  MerkleNode leaf;
  leaf.RelativePath = "a/b/c.txt";
  leaf.Type = "leaf";
  EXPECT_EQ(err(addNodeToTree(t, leaf)), "ok");
  {
    const auto& a = t.Root->Children[0];
    ASSERT_EQ(a.Children.size(), 2u);
    EXPECT_EQ(a.Children[1].RelativePath, "a/b");
    EXPECT_EQ(a.Children[1].Type, "node");
    EXPECT_EQ(Paths(a.Children[1].Children), std::vector<std::string>{"a/b/c.txt"});
  }
  leaf.RelativePath = "q/r/s.txt";
  EXPECT_EQ(err(addNodeToTree(t, leaf)), "parent node not found: q/r");
  leaf.RelativePath = "top.txt";
  EXPECT_EQ(err(addNodeToTree(t, leaf)), "ok");
  EXPECT_EQ(t.Root->Children.back().RelativePath, "top.txt");
  MerkleNode missing;
  missing.RelativePath = "zz";
  EXPECT_EQ(err(updateNodeInTree(t, missing)), "node not found: zz");
  EXPECT_EQ(err(removeNodeFromTree(t, "a/b/c.txt")), "ok");
  EXPECT_TRUE(t.Root->Children[0].Children[1].Children.empty());  // the root's list grew: look again

  EXPECT_TRUE(treesEqual(nullptr, nullptr).first);
  EXPECT_FALSE(treesEqual(&t, nullptr).first);
  EXPECT_EQ(CalculateMTreeDiffWithCheck(nullptr, &t, false).error().String(), "trees cannot be nil");
  MerkleTree rootless;
  EXPECT_EQ(CalculateMTreeDiffWithCheck(&rootless, &t, false).error().String(), "trees root is nil");
}

}  // namespace
}  // namespace kemor::service::back_flow
