#include "tree/merkle_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "tree/mtree/mtree.h"
#include "tree/persist.h"
#include "tree/scheduler.h"
#include "support/test_util.h"

namespace kemor::tree {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A work folder of its own for the stored trees, and a counted (optionally slowed or failing) Initialize.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("KEMOR_HOME")) oldHome_ = old;
    ::setenv("KEMOR_HOME", home_.Path().c_str(), 1);
    ws_ = fs::weakly_canonical(wsDir_.Path()).string();
    wsDir_.Write("src/a.go", "package src\n\nfunc A() {}\n");
    SetInitializeFunc([this](MerkleTree& m, const std::string& path) -> base::Status {
      ++initializations_;
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      if (fail_.load()) return base::Fail("build failed on purpose");
      return m.Initialize(path);
    });
  }
  void TearDown() override {
    SetInitializeFunc(nullptr);
    if (auto m = LookupWorkspaceMerkleTree(ws_)) m->Destroy();
    if (oldHome_) {
      ::setenv("KEMOR_HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("KEMOR_HOME");
    }
  }

  kemor::testing::TempDir home_{"kmh"};
  kemor::testing::TempDir wsDir_{"kmw"};
  std::string ws_;
  std::optional<std::string> oldHome_;
  std::atomic<int> initializations_{0};
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> fail_{false};
};

TEST_F(ManagerTest, UnusableFoldersGetATemporaryManagerAtOnce) {
  const char* home = std::getenv("HOME");
  for (const std::string& p : {std::string(), std::string("."), std::string("/"), std::string(home ? home : "/"),
                               ws_ + "/missing", ws_ + "/src/a.go"}) {
    auto m = NewWorkspaceMerkleTree(p);
    ASSERT_NE(m, nullptr) << p;
    EXPECT_TRUE(m->IsTmpTree()) << p;
    EXPECT_EQ(m->GetLeafNodeCount(false), 0) << p;
    EXPECT_EQ(m->Clone(false), nullptr) << p;
    EXPECT_FALSE(m->IndexFiles({p + "/x"}));
  }
  EXPECT_EQ(initializations_.load(), 0);
}

TEST_F(ManagerTest, TenCallersShareOneInitialisation) {
  delay_ = 100ms;
  std::vector<std::shared_ptr<MerkleTree>> got(10);
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i) callers.emplace_back([&, i] { got[static_cast<size_t>(i)] = NewWorkspaceMerkleTree(ws_, {WithTimeout(20s)}); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(initializations_.load(), 1);
  auto registered = LookupWorkspaceMerkleTree(ws_);
  ASSERT_NE(registered, nullptr);
  for (const auto& m : got) EXPECT_EQ(m, registered);
  EXPECT_FALSE(registered->IsTmpTree());
  EXPECT_EQ(registered->GetLeafNodeCount(true), 1);
  EXPECT_EQ(registered->GetNotLeafNodeCount(), 1);
  // the first build was written where the next start reads it
  EXPECT_TRUE(fs::exists(GetTreeStorageFilePath(ws_)));
}

TEST_F(ManagerTest, ASlowBuildGivesTemporaryManagersUntilItEnds) {
  delay_ = 600ms;
  std::vector<std::shared_ptr<MerkleTree>> got(4);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { got[static_cast<size_t>(i)] = NewWorkspaceMerkleTree(ws_, {WithTimeout(50ms)}); });
  for (auto& t : callers) t.join();
  for (const auto& m : got) EXPECT_TRUE(m->IsTmpTree());
  for (int i = 0; i < 400 && !LookupWorkspaceMerkleTree(ws_); ++i) std::this_thread::sleep_for(10ms);
  auto m = NewWorkspaceMerkleTree(ws_, {WithTimeout(50ms)});
  EXPECT_FALSE(m->IsTmpTree());
  EXPECT_EQ(initializations_.load(), 1);
}

TEST_F(ManagerTest, AFailedInitialisationIsRetriedByTheNextCall) {
  fail_ = true;
  EXPECT_TRUE(NewWorkspaceMerkleTree(ws_, {WithTimeout(5s)})->IsTmpTree());
  EXPECT_EQ(LookupWorkspaceMerkleTree(ws_), nullptr);
  fail_ = false;
  auto m = NewWorkspaceMerkleTree(ws_, {WithTimeout(5s)});
  EXPECT_FALSE(m->IsTmpTree());
  EXPECT_EQ(initializations_.load(), 2);
}

TEST_F(ManagerTest, InitializeRefusesWhatIsNotAFolderAndRestoresWhatWasStored) {
  auto fresh = newMerkleTree(0, 0, 0, 0, 0, false);
  struct Case {
    std::string path;
    const char* err;
  };
  for (const Case& c : {Case{"", "workspaceUri must be an absolute path"}, Case{"rel/dir", "workspaceUri must be an absolute path"},
                        Case{ws_ + "/missing", "workspaceUri does not exist"},
                        Case{ws_ + "/src/a.go", "workspaceUri must be a directory"}}) {
    auto st = fresh->Initialize(c.path);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().String(), c.err);
  }
  EXPECT_EQ(fresh->LiveTree()->RootPath, "");  // refused before anything changed
  EXPECT_EQ(fresh->WorkspaceUri(), "");

  auto first = newMerkleTree(0, 0, 0, 0, 0, false);
  ASSERT_TRUE(first->Initialize(ws_));
  ASSERT_TRUE(WriteTree(ws_, first->LiveTree().get()));
  auto second = newMerkleTree(0, 0, 0, 0, 0, false);
  ASSERT_TRUE(second->Initialize(ws_));
  EXPECT_EQ(second->LiveTree()->Root->RHash, first->LiveTree()->Root->RHash);
  EXPECT_EQ(second->Shadow()->Root->RHash, first->LiveTree()->Root->RHash);
  // inside is component-wise: a sibling folder sharing the prefix is outside
  EXPECT_TRUE(second->IsIgnored(ws_ + "2/x.go", false));
  EXPECT_FALSE(second->IsIgnored(ws_ + "/src/a.go", true));
  EXPECT_TRUE(second->FileBaseIgnored(ws_ + "/node_modules/x.js"));
  EXPECT_TRUE(second->FileIndexIgnored(ws_ + "/photo.png"));
}

// A reader that took the tree before Destroy still reads it whole.
TEST_F(ManagerTest, DestroyLeavesReadersTheirTree) {
  auto m = NewWorkspaceMerkleTree(ws_, {WithTimeout(20s)});
  ASSERT_FALSE(m->IsTmpTree());
  auto held = m->LiveTree();
  m->Destroy();
  EXPECT_EQ(LookupWorkspaceMerkleTree(ws_), nullptr);
  EXPECT_TRUE(m->IsTmpTree());
  ASSERT_NE(held->FindNode("src/a.go"), nullptr);
  EXPECT_EQ(held->Root->Children.size(), 1u);
  m->Destroy();  // a second time does nothing
}

TEST(RebuildInterval, FromTheBuildDuration) {
  struct Case {
    base::Duration d, c;
    bool active;
    int32_t n;
    base::Duration want;
  };
  for (const Case& c : {Case{60s, 120s, true, 0, 145200ms}, Case{10s, 120s, true, 0, 120s}, Case{200s, 300s, true, 0, 300s},
                        Case{10s, 120s, false, 0, 147s}, Case{10s, 300s, false, 20, 300s}}) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(calculateRebuildInterval(c.d, c.c, c.active, c.n)),
              std::chrono::duration_cast<std::chrono::milliseconds>(c.want))
        << std::chrono::duration_cast<std::chrono::seconds>(c.d).count() << "s active=" << c.active;
  }
}

}  // namespace
}  // namespace kemor::tree
