#include "service/back_flow/edit_seq.h"

#include <nlohmann/json.hpp>

#include "base/test_wait.h"
#include "service/back_flow/back_flow_fixture.h"
#include "service/back_flow/mtree_provider.h"
#include "service/back_flow/tree_builder.h"
#include "support/test_util.h"

namespace kemor::service::back_flow {
namespace {

using testtree::Build;
using testtree::FakeManager;

definition::WillChangeTextDocumentParams Edit(const std::string& ws, const std::string& file, int64_t line, std::string text) {
  definition::WillChangeTextDocumentParams p;
  p.filePath = file;
  p.originalFragment = "old\n";
  p.originalStartLine = line;
  p.originalEndLine = line;
  definition::FileChangeEvent e;
  e.newFragment = std::move(text);
  e.startLine = line;
  e.endLine = line;
  p.events.push_back(e);
  definition::WorkspaceFolder folder;
  folder.uri = "file://" + ws;
  p.workspaceInfo.WorkspaceFolders.push_back(folder);
  return p;
}

class EditSeqTest : public BackFlowTest {
 protected:
  void SetUp() override {
    BackFlowTest::SetUp();
    path_ = ws_.Path().string();
    tree::RegisterWorkspaceMerkleTree(path_, std::make_shared<FakeManager>(Build({{"a.go", "a"}, {"b.go", "b"}}, {}, path_)));
    Consent("AGREE");
  }
  void TearDown() override {
    GlobalEditSeqManager().Clear();
    tree::RegisterWorkspaceMerkleTree(path_, nullptr);
    DefaultMtreeDiffProvider().Clear();
    base::SetClock(nullptr);
    BackFlowTest::TearDown();
  }
  std::vector<nlohmann::json> EditSeqEvents() {
    std::vector<nlohmann::json> out;
    for (const auto& m : server_.requests()) {
      for (const auto& e : nlohmann::json::parse(m.body)) {
        if (e["event_type"] == "back-flow-edit-seq") out.push_back(e);
      }
    }
    return out;
  }
  kemor::testing::TempDir ws_{"editws"};
  std::string path_;
};

TEST_F(EditSeqTest, CountReachedSendsTheWindow) {
  SetFlags({{"client.backflow.editseq.ratio.bp", "10000"}, {"client.backflow.editseq.max.count", "3"}});
  for (int i = 0; i < 4; ++i) {
    auto p = Edit(path_, path_ + "/f" + std::to_string(i) + ".go", 100 * i, "line " + std::to_string(i) + "\n");
    BackFlowReportEditSeq(base::Background(), &p);
    if (i == 0) {
      // the window opened at once; its start difference arrives in the background
      auto r = GlobalEditSeqManager().getOrCreateReporter(path_);
      EXPECT_EQ(r->ActionCount(), 1u);
      ASSERT_TRUE(base::testing::Eventually([&] { return !r->StartPending(); }));
    }
  }
  ASSERT_TRUE(base::testing::Eventually([&] { return EditSeqEvents().size() == 1; }));
  auto d = EditSeqEvents()[0]["event_data"];
  EXPECT_EQ(d["ver"], "1");
  EXPECT_EQ(d["report_reason"], "reach_count");
  EXPECT_EQ(d["edit_sequence_size"], "3");
  EXPECT_EQ(d["workspace_path"], path_);
  EXPECT_EQ(d["edit_seq_report_id"].get<std::string>().rfind("edit-seq-", 0), 0u);
  EXPECT_EQ(d["edit_seq_report_id"].get<std::string>().size(), 9u + 36u);
  auto seq = nlohmann::json::parse(Gunzip64(d["edit_sequence_gzip_b64"]));
  ASSERT_EQ(seq.size(), 3u);
  EXPECT_EQ(seq[0]["filePath"], path_ + "/f0.go");
  EXPECT_NE(seq[0]["diffPatch"].get<std::string>().find("+line 0"), std::string::npos);
  EXPECT_TRUE(d.contains("mtree_diff_start_gzip_b64"));
  EXPECT_TRUE(d.contains("mtree_diff_end_gzip_b64"));
  EXPECT_TRUE(d.contains("ext_info_size"));
  // the fourth edit went to a fresh recorder with a window of its own
  auto next = GlobalEditSeqManager().getOrCreateReporter(path_);
  EXPECT_NE(next->ReportId(), d["edit_seq_report_id"]);
  EXPECT_EQ(next->ActionCount(), 1u);
}

TEST_F(EditSeqTest, ContinuingEditsAreOneAction) {
  SetFlags({{"client.backflow.editseq.ratio.bp", "10000"}});
  auto a = Edit(path_, path_ + "/a.go", 10, "x");
  auto b = Edit(path_, path_ + "/a.go", 11, "y");
  auto far = Edit(path_, path_ + "/a.go", 50, "z");
  auto many = Edit(path_, path_ + "/a.go", 50, "1\n2\n3\n4\n5\n6\n");
  for (auto* p : {&a, &b, &far, &many}) BackFlowReportEditSeq(base::Background(), p);
  EXPECT_EQ(GlobalEditSeqManager().getOrCreateReporter(path_)->ActionCount(), 3u);
}

TEST_F(EditSeqTest, NothingRecordedWithoutHitGateOrTree) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const std::vector<Case> cases = {
      {"sample never hits", [&] { SetFlags({{"client.backflow.editseq.ratio.bp", "0"}}); }},
      {"no consent", [&] { Consent("DISAGREE"); SetFlags({{"client.backflow.editseq.ratio.bp", "10000"}}); }},
      {"no tree: no window", [&] { tree::RegisterWorkspaceMerkleTree(path_, nullptr); SetFlags({{"client.backflow.editseq.ratio.bp", "10000"}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalEditSeqManager().Clear();
    c.setup();
    auto p = Edit(path_, path_ + "/a.go", 1, "x");
    BackFlowReportEditSeq(base::Background(), &p);
    auto r = GlobalEditSeqManager().getOrCreateReporter(path_);
    ASSERT_TRUE(base::testing::Eventually([&] { return !r->StartPending(); }));
    EXPECT_EQ(r->ActionCount(), 0u);
    EXPECT_FALSE(r->WindowOpen());
  }
  BackFlowReportEditSeq(base::Background(), nullptr);
  EXPECT_TRUE(testlog::LogCapture::Get().Has("INFO [back-flow][edit-seq] params or change is nil, skip report"));
  definition::WillChangeTextDocumentParams noFolder;
  BackFlowReportEditSeq(base::Background(), &noFolder);
  EXPECT_TRUE(testlog::LogCapture::Get().Has("INFO [back-flow][edit-seq] failed to get workspace path"));
}

TEST_F(EditSeqTest, WindowEdgeAndDuration) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  SetFlags({{"client.backflow.editseq.ratio.bp", "10000"}});
  auto r = std::make_shared<EditSeqReporter>(path_);
  ASSERT_TRUE(r->sampleCheck(base::Background(), "edit_seq"));
  ASSERT_TRUE(base::testing::Eventually([&] { return !r->StartPending(); }));
  ASSERT_TRUE(r->WindowOpen());
  EXPECT_FALSE(r->needReportVexum());  // a window without actions is never due
  auto p = Edit(path_, path_ + "/a.go", 1, "x");
  r->appendEditAction(&p);
  clock->Advance(std::chrono::seconds(900));
  EXPECT_FALSE(r->needReportVexum());  // exactly at the duration: not due
  SetFlags({{"client.backflow.editseq.ratio.bp", "0"}});
  EXPECT_FALSE(r->sampleCheck(base::Background(), "edit_seq"));  // and not inside the window either
  clock->Advance(std::chrono::seconds(1));
  EXPECT_TRUE(r->needReportVexum());
  EXPECT_EQ(r->ReportReason(), "reach_duration");
}

TEST_F(EditSeqTest, FiresOnce) {
  SetFlags({{"client.backflow.editseq.ratio.bp", "10000"}});
  auto r = std::make_shared<EditSeqReporter>(path_);
  ASSERT_TRUE(r->sampleCheck(base::Background(), "edit_seq"));
  ASSERT_TRUE(base::testing::Eventually([&] { return !r->StartPending(); }));
  auto p = Edit(path_, path_ + "/a.go", 1, "x");
  r->appendEditAction(&p);
  r->Fire();
  r->Fire();
  EXPECT_EQ(EditSeqEvents().size(), 1u);
  EXPECT_EQ(changesToDiff(nullptr), "");
}

}  // namespace
}  // namespace kemor::service::back_flow
