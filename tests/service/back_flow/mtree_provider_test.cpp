#include "service/back_flow/mtree_provider.h"

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "base/test_wait.h"
#include "global/global.h"
#include "service/back_flow/back_flow_fixture.h"
#include "service/back_flow/tree_builder.h"
#include "tree/scheduler.h"
#include "support/test_util.h"

namespace kemor::service::back_flow {
namespace {

using testtree::Build;
using testtree::FakeManager;
using testtree::FileSpec;
using testing_servers::HttpMessage;
using testing_servers::HttpReply;

class MtreeProviderTest : public BackFlowTest {
 protected:
  void SetUp() override {
    BackFlowTest::SetUp();
    ws_ = std::make_unique<kemor::testing::TempDir>("mtreews");
    path_ = ws_->Path().string();
    manager_ = std::make_shared<FakeManager>(Build(base_, {}, path_));
    tree::RegisterWorkspaceMerkleTree(path_, manager_);
  }
  void TearDown() override {
    tree::RegisterWorkspaceMerkleTree(path_, nullptr);
    provider_.Clear();
    global::DebugMode = false;
    base::SetClock(nullptr);
    BackFlowTest::TearDown();
  }
  // The "back-flow-mtree" events posted so far.
  std::vector<nlohmann::json> MtreeEvents() {
    std::vector<nlohmann::json> out;
    for (const auto& m : server_.requests()) {
      for (const auto& e : nlohmann::json::parse(m.body)) {
        if (e["event_type"] == "back-flow-mtree") out.push_back(e);
      }
    }
    return out;
  }

  std::vector<FileSpec> base_ = {{"README.md", "r1"}, {"src/a.go", "a1"}, {"src/b.go", "b1"}};
  std::unique_ptr<kemor::testing::TempDir> ws_;
  std::string path_;
  std::shared_ptr<FakeManager> manager_;
  mtreeDiffProvider provider_;
};

TEST_F(MtreeProviderTest, FirstDifferenceStoresAndSendsTheSnapshot) {
  auto d = provider_.GetMtreeDiff(base::Background(), "s1", "r1", path_);
  ASSERT_TRUE(d) << d.error().String();
  EXPECT_TRUE(d->IsEmptyDiff());
  auto live = manager_->Clone(true);
  EXPECT_EQ(d->SrcRootHash, live->Root->Hash);
  EXPECT_EQ(d->DstRootHash, live->Root->Hash);
  EXPECT_EQ(d->WorkspaceFileCount, 3);
  EXPECT_EQ(d->WorkspaceDirCount, 1);

  ASSERT_TRUE(base::testing::Eventually([&] { return MtreeEvents().size() == 1; }));
  auto e = MtreeEvents()[0];
  EXPECT_EQ(e["rid"], "r1");
  auto data = e["event_data"];
  EXPECT_EQ(data["workspace_path"], path_);
  EXPECT_EQ(data["file_count"], "3");
  EXPECT_EQ(data["dir_count"], "1");
  auto sent = nlohmann::json::parse(Gunzip64(data["mtree_gzip_b64"])).get<MerkleTree>();
  ASSERT_TRUE(sent.Root);
  EXPECT_EQ(sent.Root->Hash, data["mtree_id"]);
  EXPECT_EQ(sent.Root->Hash, live->Root->Hash);
}

TEST_F(MtreeProviderTest, LaterDifferencesAgainstTheSameSnapshot) {
  global::DebugMode = true;  // every difference is also rebuilt and checked
  ASSERT_TRUE(provider_.GetMtreeDiff(base::Background(), "s", "r1", path_));
  auto stored = provider_.Stored(path_);
  manager_->Set(Build({{"README.md", "r1"}, {"src/a.go", "a2", 9}, {"src/b.go", "b1"}}, {}, path_));
  auto d = provider_.GetMtreeDiff(base::Background(), "s", "r2", path_);
  ASSERT_TRUE(d) << d.error().String();
  ASSERT_EQ(d->ModifiedNodes.size(), 1u);
  EXPECT_EQ(d->ModifiedNodes[0].RelativePath, "src/a.go");
  EXPECT_TRUE(d->AddedNodes.empty());
  EXPECT_TRUE(d->DeletedNodes.empty());
  EXPECT_EQ(d->SrcRootHash, stored->Root->Hash);
  EXPECT_EQ(d->DstRootHash, manager_->Clone(true)->Root->Hash);
  EXPECT_EQ(provider_.Stored(path_), stored);
}

TEST_F(MtreeProviderTest, LargeDifferenceRebasesTheSnapshot) {
  ASSERT_TRUE(provider_.GetMtreeDiff(base::Background(), "s", "r1", path_));
  auto files = base_;
  for (int i = 0; i < 501; ++i) files.push_back({"gen/f" + std::to_string(i), "h"});
  auto big = Build(files, {}, path_);
  manager_->Set(big);
  auto d = provider_.GetMtreeDiff(base::Background(), "s", "r2", path_);
  ASSERT_TRUE(d) << d.error().String();
  EXPECT_TRUE(d->IsEmptyDiff());
  EXPECT_EQ(d->SrcRootHash, big.Root->Hash);
  EXPECT_EQ(provider_.Stored(path_)->Root->Hash, big.Root->Hash);
  ASSERT_TRUE(base::testing::Eventually([&] { return MtreeEvents().size() == 2; }));
}

TEST_F(MtreeProviderTest, RefusedWorkspaces) {
  SetFlags({{"client.backflow.max.filecount", "2"}});
  auto d = provider_.GetMtreeDiff(base::Background(), "s", "r1", path_);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is(ErrWorkspaceTooManyFiles));
  EXPECT_FALSE(provider_.Stored(path_));
  SetFlags({});

  struct Case {
    std::string path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "get mtree failed: workspacePath is empty"},
      {path_ + "/missing", "get mtree failed: workspacePath is illegal"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_.GetMtreeDiff(base::Background(), "s", "r", c.path).error().String(), c.want);
  kemor::testing::TempDir other("noTree");
  // a folder whose tree is not built yet
  tree::SetInitializeFunc([](tree::MerkleTree&, const std::string&) -> base::Status { return base::Fail("not yet"); });
  struct RestoreInit {
    ~RestoreInit() { tree::SetInitializeFunc(nullptr); }
  } restoreInit;
  auto none = provider_.GetMtreeDiff(base::Background(), "s", "r", other.Path().string());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrMtreeNotInitialized));
  EXPECT_EQ(*provider_.GetWorkspaceFileCount("r", path_), 3);
}

TEST_F(MtreeProviderTest, SnapshotsExpireAfterTwelveHours) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  ASSERT_TRUE(provider_.GetMtreeDiff(base::Background(), "s", "r1", path_));
  // The snapshot's send must land here, not in a later test's reporter.
  ASSERT_TRUE(base::testing::Eventually([&] { return MtreeEvents().size() == 1; }));
  clock->Advance(std::chrono::hours(12));
  provider_.cleanExpiredMtree();
  EXPECT_TRUE(provider_.Stored(path_));
  clock->Advance(std::chrono::minutes(1) + std::chrono::milliseconds(1));
  provider_.cleanExpiredMtree();
  EXPECT_FALSE(provider_.Stored(path_));
}

TEST_F(MtreeProviderTest, FullSnapshotOnRequestKeepsFixedKeys) {
  ReportMtreeFullSnapshot("commit1", path_, {{"source", "ai_code_commit"}, {"commit_id", "commit1"}, {"mtree_id", "x"}, {"", "y"}});
  auto events = MtreeEvents();
  ASSERT_EQ(events.size(), 1u);
  auto data = events[0]["event_data"];
  EXPECT_EQ(events[0]["rid"], "commit1");
  EXPECT_EQ(data["source"], "ai_code_commit");
  EXPECT_EQ(data["commit_id"], "commit1");
  EXPECT_EQ(data["mtree_id"], manager_->Clone(true)->Root->Hash);
  EXPECT_FALSE(data.contains(""));
  EXPECT_FALSE(provider_.Stored(path_));
}

TEST_F(MtreeProviderTest, SendingRetriesThreeTimesThenSkips) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  server_.SetHandler([](const HttpMessage& m) {
    if (m.body.find("back-flow-mtree") != std::string::npos) return HttpReply{500, "down", {}, 0};
    return HttpReply{200, "{}", {}, 0};
  });
  auto done = std::async(std::launch::async, [&] { return reportBackFlowMtreeSyncWithRetries("r1", {{"workspace_path", path_}}); });
  for (auto pause : {std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(120)}) {
    ASSERT_TRUE(clock->WaitForTimers(1));
    clock->Advance(pause);
  }
  auto st = done.get();
  EXPECT_FALSE(st);
  EXPECT_EQ(MtreeEvents().size(), 3u);
  auto skips = EventsOfType("skip-back-flow", 1);
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0]["event_data"]["skip_reason"], "un_expected_error");
  EXPECT_EQ(skips[0]["event_data"]["back_flow_event_type"], "back-flow-mtree");
  EXPECT_FALSE(skips[0]["event_data"]["error_message"].get<std::string>().empty());
}

}  // namespace
}  // namespace kemor::service::back_flow
