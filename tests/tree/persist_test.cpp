#include "tree/persist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/clock.h"
#include "definition/records.h"
#include "support/test_util.h"

namespace kemor::tree {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TreeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("KEMOR_HOME")) oldHome_ = old;
    ::setenv("KEMOR_HOME", home_.Path().c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_) {
      ::setenv("KEMOR_HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("KEMOR_HOME");
    }
  }
  // A built tree of a folder holding one file with the given content.
  std::shared_ptr<mtree::MerkleTree> Built(const std::string& content) {
    ws_.Write("f.go", content);
    auto none = [](const std::string&, const std::string&, const mtree::StatDirEntry*) { return false; };
    auto t = mtree::NewMerkleTree(ws_.Path().string(), {mtree::WithBaseIgnoreFunc(none), mtree::WithIndexIgnoreFunc(none)});
    EXPECT_TRUE(t->Build(nullptr));
    return t;
  }
  kemor::testing::TempDir home_{"kph"};
  kemor::testing::TempDir ws_{"kpw"};
  std::optional<std::string> oldHome_;
};

TEST_F(TreeFiles, PathNamesTheFolderAndItsDigest) {
  EXPECT_EQ(GetTreeStorageFilePath(""), "");
  EXPECT_EQ(GetTreeStorageFilePath("/w/app"),
            (home_.Path() / "index/tree" / TreeVersionFolderName() / ("app_" + definition::GetWorkspaceId("/w/app") + ".json")).string());
  EXPECT_EQ(fs::path(GetTreeStorageFilePath("/w/app/")).filename().string(), "_" + definition::GetWorkspaceId("/w/app/") + ".json");
  EXPECT_NE(GetTreeStorageFilePath("/a/app"), GetTreeStorageFilePath("/b/app"));
}

TEST_F(TreeFiles, PersistWritesChangedTreesAndUnchangedOnesEveryTenMinutes) {
  auto oldTree = Built("package one\n");
  auto same = Built("package one\n");
  auto changed = Built("package two\n");
  const auto now = base::Now();
  struct Case {
    const char* name;
    const mtree::MerkleTree* newTree;
    const mtree::MerkleTree* old;
    base::TimePoint last;
    bool written;
  };
  for (const Case& c : {Case{"no old tree", same.get(), nullptr, now, true}, Case{"changed", changed.get(), oldTree.get(), now, true},
                        Case{"same, never written", same.get(), oldTree.get(), base::TimePoint{}, false},
                        Case{"same, written a minute ago", same.get(), oldTree.get(), now - 1min, false},
                        Case{"same, written ten minutes ago", same.get(), oldTree.get(), now - 10min, true}}) {
    fs::remove(GetTreeStorageFilePath("/w/p"));
    auto [written, st] = PersistTree("/w/p", c.newTree, c.old, c.last);
    EXPECT_TRUE(st) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(fs::exists(GetTreeStorageFilePath("/w/p")), c.written) << c.name;
  }
  // equal RHash but another Hash is a change
  auto hashOnly = std::make_shared<mtree::MerkleTree>(*same);
  hashOnly->Root = std::make_shared<mtree::MerkleNode>(*same->Root);
  hashOnly->Root->Hash = "different";
  EXPECT_TRUE(PersistTree("/w/p", hashOnly.get(), oldTree.get(), base::TimePoint{}).first);
  EXPECT_FALSE(PersistTree("/w/p", nullptr, oldTree.get(), now).second);
  EXPECT_FALSE(WriteTree("", same.get()));
}

TEST_F(TreeFiles, OldVersionFoldersAreFound) {
  for (const char* d : {"v1", "v1_dev", "v2", "v2_dev", "v3", "v3_dev", "backup"}) fs::create_directories(home_.Path() / "index/tree" / d);
  auto old = getOldTreeVersionDirs();
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(fs::path(old[0]).filename(), "v1");
  EXPECT_EQ(fs::path(old[1]).filename(), "v1_dev");
  cleanOldTreeVersions();
  EXPECT_FALSE(fs::exists(home_.Path() / "index/tree/v1"));
  EXPECT_TRUE(fs::exists(home_.Path() / "index/tree/v3_dev"));
  EXPECT_TRUE(fs::exists(home_.Path() / "index/tree/backup"));
  for (const auto& [name, v] : std::vector<std::pair<std::string, int>>{{"v2", 2}, {"v2_dev", 2}, {"v1", 1}, {"tmp", 0}, {"v", 0}}) {
    EXPECT_EQ(parseTreeVersion(name), v) << name;
  }
}

TEST_F(TreeFiles, DifferencesByLevel) {
  ws_.Write("d/x.go", "package d\n");
  ws_.Write("d/y.skip", "not indexed\n");
  auto a = Built("package one\n");
  auto b = Built("package two\n");
  EXPECT_TRUE(DiffMTreeNodes(a.get(), a.get(), true, true, true).empty());
  auto changed = DiffMTreeNodes(b.get(), a.get(), true, true, true);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->RelativePath, "f.go");
  std::filesystem::remove(ws_.Path() / "d/x.go");
  auto c = Built("package two\n");
  auto gone = DiffMTreeNodes(b.get(), c.get(), false, false, true);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]->RelativePath, "d/x.go");
  // without onlyLeaf, folders whose Hash changed come too (the root), level by level
  auto all = DiffMTreeNodes(b.get(), a.get(), true, false, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->RelativePath, ".");
  EXPECT_EQ(all[1]->RelativePath, "f.go");
  EXPECT_EQ(getSimhashFingerprint(a.get()).second, false);
}

}  // namespace
}  // namespace kemor::tree
