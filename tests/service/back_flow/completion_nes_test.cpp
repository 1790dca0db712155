#include "service/back_flow/completion_nes.h"

#include <nlohmann/json.hpp>

#include "service/back_flow/back_flow_fixture.h"
#include "service/back_flow/edit_seq.h"
#include "service/back_flow/mtree_provider.h"
#include "service/back_flow/tree_builder.h"
#include "support/test_util.h"

namespace kemor::service::back_flow {
namespace {

using testtree::Build;
using testtree::FakeManager;

// Bytes that do not compress: their encoded form is larger than the file-content limit.
std::string RandomBytesForTest() {
  std::string s(30000, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class CompletionNesTest : public BackFlowTest {
 protected:
  void SetUp() override {
    BackFlowTest::SetUp();
    path_ = ws_.Path().string();
    tree::RegisterWorkspaceMerkleTree(path_, std::make_shared<FakeManager>(Build({{"a.go", "a"}}, {}, path_)));
    Consent("AGREE");
    ResetCompletionWindowForTest();
  }
  void TearDown() override {
    GlobalEditSeqManager().Clear();
    tree::RegisterWorkspaceMerkleTree(path_, nullptr);
    DefaultMtreeDiffProvider().Clear();
    base::SetClock(nullptr);
    BackFlowTest::TearDown();
  }
  std::shared_ptr<NesReporter> Nes(const std::string& rid, bool valid, std::string content = "int x;") {
    auto r = std::make_shared<NesReporter>("sess", rid, path_, 1700000000000, std::move(content));
    r->FillResponse("cb", {}, nlohmann::json{{"prompt", "p"}}, "ctx", {"answer", valid});
    return r;
  }
  kemor::testing::TempDir ws_{"nesws"};
  std::string path_;
};

TEST_F(CompletionNesTest, CompletionWindowLastsFiveMinutes) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  SetFlags({{"client.backflow.nes.ratio", "0"}});
  EXPECT_FALSE(BackFlowCompletionEnabled(path_));
  SetFlags({{"client.backflow.nes.ratio", "100"}});
  EXPECT_TRUE(BackFlowCompletionEnabled(path_));
  SetFlags({{"client.backflow.nes.ratio", "0"}});
  clock->Advance(std::chrono::seconds(299));
  EXPECT_TRUE(BackFlowCompletionEnabled(path_));
  clock->Advance(std::chrono::seconds(1));
  EXPECT_FALSE(BackFlowCompletionEnabled(path_));
  SetFlags({{"client.backflow.nes.ratio", "100"}});
  Consent("DISAGREE");
  EXPECT_FALSE(BackFlowCompletionEnabled(path_));
}

TEST_F(CompletionNesTest, CompletionPayloadLimit) {
  EXPECT_FALSE(NewCompletionReporter(base::Background(), "r0", std::nullopt));
  EXPECT_TRUE(testlog::LogCapture::Get().Has("ERROR [back-flow][completion-reporter][r0] predictParam.Parameter is nil"));

  // every field but the answer, so that the answer fills the payload to the byte
  const int64_t rest = 3 + 1 + 11 + 0 + 14 + 7 + 5 + 21 + static_cast<int64_t>(GzipThenBase64("null").size());
  auto exact = NewCompletionReporter(base::Background(), "r1", CompletionRequestInfo{true});
  exact->Fire(base::Background(), std::nullopt, std::nullopt, std::string(kCompletionNesMaxPayload - rest, 'a'));
  auto over = NewCompletionReporter(base::Background(), "r2", CompletionRequestInfo{true});
  over->Fire(base::Background(), std::nullopt, std::nullopt, std::string(kCompletionNesMaxPayload - rest + 1, 'a'));
  auto small = NewCompletionReporter(base::Background(), "r3", CompletionRequestInfo{false});
  small->Fire(base::Background(), nlohmann::json{{"prompt", "x"}}, nlohmann::json{{"file", "a.go"}}, "done");
  auto events = EventsOfType("back-flow-completion", 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["rid"], "r1");
  EXPECT_EQ(events[0]["event_data"]["ext_info_size"], std::to_string(kCompletionNesMaxPayload));
  EXPECT_EQ(events[0]["event_data"]["is_sync"], "false");
  EXPECT_EQ(Gunzip64(events[0]["event_data"]["context_data_gzip_b64"]), "null");
  auto d = events[1]["event_data"];
  EXPECT_EQ(d["is_sync"], "true");
  EXPECT_EQ(nlohmann::json::parse(Gunzip64(d["input_data_gzip_b64"]))["prompt"], "x");
  EXPECT_EQ(nlohmann::json::parse(Gunzip64(d["context_data_gzip_b64"]))["file"], "a.go");
}

TEST_F(CompletionNesTest, NesInsideWindowGoesOutAtOnce) {
  SetFlags({{"client.backflow.nes.ratio", "100"}});
  auto r = Nes("n1", false);
  GlobalBackFlowNesManager().ProcessReporter(base::Background(), "n1", path_, r);
  r->Fire("again");  // sent once only
  auto events = EventsOfType("back-flow-nes", 1);
  ASSERT_EQ(events.size(), 1u);
  auto d = events[0]["event_data"];
  EXPECT_EQ(d["ver"], "7");
  EXPECT_EQ(d["edit_seq_report_id"], GlobalEditSeqManager().getOrCreateReporter(path_)->ReportId());
  EXPECT_EQ(d["model_response_has_valid_content"], "false");
  EXPECT_EQ(Gunzip64(d["file_content_gzip_b64"]), "int x;");
  EXPECT_EQ(Gunzip64(d["context_data"]), "ctx");
  EXPECT_EQ(nlohmann::json::parse(Gunzip64(d["file_change_diffs_gzip_b64"])), nlohmann::json::array());
}

TEST_F(CompletionNesTest, NesKeptUntilTheSuggestionEvent) {
  SetFlags({{"client.backflow.nes.ratio", "0"}, {"client.backflow.nes.rendered.ratio", "100"}});
  auto& m = GlobalBackFlowNesManager();
  m.ProcessReporter(base::Background(), "kept", path_, Nes("kept", true, RandomBytesForTest()));
  m.ProcessReporter(base::Background(), "useless", path_, Nes("useless", false));
  definition::GeneralStatisticsParams shown;
  shown.EventType = "code-nes-shown";
  shown.RequestId = "kept";
  m.ProcessGeneralStatisticsParams(base::Background(), path_, &shown);
  auto accepted = shown;
  accepted.EventType = "code-inline-edit-accept";
  m.ProcessGeneralStatisticsParams(base::Background(), path_, &accepted);
  auto unknown = shown;
  unknown.RequestId = "useless";
  m.ProcessGeneralStatisticsParams(base::Background(), path_, &unknown);
  auto events = EventsOfType("back-flow-nes", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["rid"], "kept");
  EXPECT_EQ(events[0]["event_data"]["edit_seq_report_id"], "");
  EXPECT_FALSE(events[0]["event_data"].contains("file_content_gzip_b64"));  // too large once encoded
}

TEST_F(CompletionNesTest, KeptReportersExpire) {
  auto clock = std::make_shared<base::FakeClock>();
  base::SetClock(clock);
  SetFlags({{"client.backflow.nes.ratio", "0"}});
  BackFlowNesManager m;
  m.ProcessReporter(base::Background(), "a", path_, Nes("a", true));
  EXPECT_EQ(m.Size(), 1u);
  clock->Advance(std::chrono::minutes(3));
  m.doFireByRequestId("a");
  m.Sweep();
  EXPECT_EQ(m.Size(), 0u);
  EXPECT_EQ(reporter_->Queued(), 0u);
}

}  // namespace
}  // namespace kemor::service::back_flow
