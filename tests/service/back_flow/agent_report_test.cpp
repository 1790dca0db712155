#include "service/back_flow/agent_report.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>
#include <random>

#include "encrypt/encrypt.h"
#include "service/back_flow/back_flow_fixture.h"
#include "service/back_flow/mtree_provider.h"
#include "service/back_flow/tree_builder.h"
#include "tree/scheduler.h"
#include "support/test_util.h"

namespace kemor::service::back_flow {
namespace {

using testtree::Build;
using testtree::FakeManager;

class AgentReportTest : public BackFlowTest {
 protected:
  void SetUp() override {
    BackFlowTest::SetUp();
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", noTools_.Path().c_str(), 1);  // no tool chain: the facts are quick and fixed
    path_ = ws_.Path().string();
    manager_ = std::make_shared<FakeManager>(Build({{"a.go", "a"}, {"src/b.go", "b"}, {"src/c.go", "c"}}, {}, path_));
    tree::RegisterWorkspaceMerkleTree(path_, manager_);
    Consent("AGREE");
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("TAVISH_CLIENT_BACKFLOW_MAX_SIZE");
    tree::RegisterWorkspaceMerkleTree(path_, nullptr);
    DefaultMtreeDiffProvider().Clear();
    BackFlowTest::TearDown();
  }
  std::vector<nlohmann::json> Posted(const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& m : server_.requests()) {
      for (const auto& e : nlohmann::json::parse(m.body)) {
        if (e["event_type"] == type) out.push_back(e);
      }
    }
    return out;
  }
  std::shared_ptr<AgentStartReporter> Start() {
    auto ask = std::make_shared<definition::AskParams>();
    ask->sessionType = "assistant";
    ask->mode = "agent";
    ask->chatTask = "FREE_INPUT";
    ask->questionText = "fix the bug";
    ask->chatContext = {{"text", "ctx"}};
    auto res = NewAgentStartReporterWithTimeout(base::Background(), "s1", "r1", path_, ask);
    EXPECT_FALSE(res.skip) << res.skip->SkipReason;
    return res.reporter;
  }

  kemor::testing::TempDir ws_{"agentws"};
  kemor::testing::TempDir noTools_{"notools"};
  std::string oldPath_, path_;
  std::shared_ptr<FakeManager> manager_;
};

std::string RandomText(size_t n) {
  std::mt19937 gen(7);
  std::string raw(n * 3 / 4, '\0');
  for (auto& c : raw) c = static_cast<char>(gen());
  return encrypt::Base64Encode(raw).substr(0, n);
}

TEST_F(AgentReportTest, FinishSendsDecodableFields) {
  auto r = Start();
  ASSERT_TRUE(r);
  r->FillMemory(base::Background(), "", std::nullopt);
  r->FillRules(base::Background(), "always write tests", base::Error("one rule file unreadable"));
  AgentFinishInput in;
  in.codebaseId = "cb1";
  in.messages = MessagesWithSummary({{R"({"role":"user","content":"hi"})", "greeting"}});
  in.fileDiffs = {{"/w/a.go", "id1", "APPLIED", "EDIT", "@@ -1 +1 @@", "1", "1", ""}};
  in.systemPromptInput = nlohmann::ordered_json{{"system", "be helpful"}};
  in.extra = {"is_user_stop", "false", "codebase_id", "from-extra"};
  ReportAtAgentFinish(base::Background(), r, in);

  auto events = Posted("back-flow-agent-finish");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["rid"], "r1");
  auto d = events[0]["event_data"];
  EXPECT_EQ(d["ver"], "7");
  EXPECT_EQ(d["session_id"], "s1");
  EXPECT_EQ(d["workspace_path"], path_);
  EXPECT_EQ(d["timestamp_start"], "0");
  EXPECT_EQ(d["workspace_file_count"], "3");
  EXPECT_EQ(d["codebase_id"], "from-extra");
  EXPECT_EQ(d["is_user_stop"], "false");
  EXPECT_EQ(d["ask_params_mode"], "agent");
  EXPECT_EQ(d["memory_str_gzip_b64"], "");
  EXPECT_EQ(d["get_rules_err"], "one rule file unreadable");
  EXPECT_EQ(d["deleted_keys"], "{}");
  EXPECT_EQ(d["ext_info_size"], d["total_size"]);
  EXPECT_TRUE(d.contains("git_remote_urls_err"));  // not a repository
  EXPECT_EQ(d["mtree_id"], manager_->Clone(true)->Root->Hash);
  EXPECT_EQ(d["mtree_diff_summary"], R"({"added":0,"deleted":0,"modified":0,"total":4,"diff_ratio":0.00})");

  EXPECT_EQ(Gunzip64(d["rules_str_gzip_b64"]), "always write tests");
  EXPECT_EQ(Gunzip64(d["ask_params_question_text_gzip_b64"]), "fix the bug");
  auto messages = nlohmann::json::parse(Gunzip64(d["messages_gzip_b64"]));
  EXPECT_EQ(messages[0]["role"], "user");
  EXPECT_EQ(messages[0]["summary"], "greeting");
  auto diffs = nlohmann::json::parse(Gunzip64(d["diff_infos_gzip_b64"]));
  EXPECT_EQ(diffs[0]["filePath"], "/w/a.go");
  EXPECT_FALSE(diffs[0].contains("content"));
  EXPECT_EQ(nlohmann::json::parse(Gunzip64(d["prompt_system_input_gzip_b64"]))["system"], "be helpful");
  EXPECT_EQ(nlohmann::json::parse(Gunzip64(d["mtree_diff_gzip_b64"]))["srcRootHash"], d["mtree_id"]);
  auto env = nlohmann::json::parse(Gunzip64(d["workspace_dev_env_info_gzip_b64"]));
  EXPECT_EQ(env["workspacePath"], path_);
  EXPECT_EQ(nlohmann::json::parse(Gunzip64(d["mcp_tools_gzip_b64"])), nlohmann::json::array());
  auto sizes = nlohmann::json::parse(d["ext_info_size_map"].get<std::string>());
  EXPECT_EQ(sizes["ver"], 4);
}

TEST_F(AgentReportTest, LargeRulesAreDroppedFirst) {
  ::setenv("TAVISH_CLIENT_BACKFLOW_MAX_SIZE", "200000", 1);
  auto r = Start();
  ASSERT_TRUE(r);
  r->FillRules(base::Background(), RandomText(300000), std::nullopt);
  r->FillMemory(base::Background(), "small memory", std::nullopt);
  ReportAtAgentFinish(base::Background(), r, {});
  auto events = Posted("back-flow-agent-finish");
  ASSERT_EQ(events.size(), 1u);
  auto d = events[0]["event_data"];
  auto deleted = nlohmann::json::parse(d["deleted_keys"].get<std::string>());
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_GT(deleted["rules_str_gzip_b64"].get<int64_t>(), 300000);
  EXPECT_FALSE(d.contains("rules_str_gzip_b64"));
  EXPECT_EQ(Gunzip64(d["memory_str_gzip_b64"]), "small memory");
  EXPECT_GT(std::stoll(d["total_size"].get<std::string>()), 200000);
  EXPECT_EQ(d["ext_info_size"], d["total_size"]);
}

TEST_F(AgentReportTest, TooLargeEvenTrimmedSendsSkip) {
  SetFlags({{"client.backflow.max.size", "10"}});
  auto r = Start();
  ASSERT_TRUE(r);
  r->FillRules(base::Background(), "rules", std::nullopt);
  ReportAtAgentFinish(base::Background(), r, {});
  EXPECT_TRUE(Posted("back-flow-agent-finish").empty());
  auto skips = EventsOfType("skip-back-flow", 1);
  ASSERT_EQ(skips.size(), 1u);
  auto d = skips[0]["event_data"];
  EXPECT_EQ(d["skip_reason"], "size_limit_exceeded");
  auto deleted = nlohmann::json::parse(d["deleted_keys"].get<std::string>());
  EXPECT_EQ(deleted.size(), kAgentFinishTrimOrder.size());
  EXPECT_EQ(deleted["messages_gzip_b64"], 0);  // never present
  EXPECT_GT(deleted["rules_str_gzip_b64"].get<int64_t>(), 0);
  EXPECT_TRUE(nlohmann::json::parse(d["ext_info_size_map"].get<std::string>()).contains("rules_str_gzip_b64"));
}

TEST_F(AgentReportTest, DeclinedStarts) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string reason;
    std::optional<std::string> fileCount;
  };
  const std::vector<Case> cases = {
      {"no consent", [&] { Consent("DISAGREE"); }, "data_policy_not_agree", std::nullopt},
      {"flag off", [&] { SetFlags({{"client.backflow.enabled", "false"}}); }, "back_flow_not_enabled", std::nullopt},
      {"too many files", [&] { SetFlags({{"client.backflow.max.filecount", "2"}}); }, "workspace_too_many_files", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Consent("AGREE");
    SetFlags({});
    c.setup();
    auto res = NewAgentStartReporter(base::Background(), "s", "r", path_, nullptr);
    EXPECT_FALSE(res.reporter);
    ASSERT_TRUE(res.skip);
    EXPECT_EQ(res.skip->SkipReason, c.reason);
    if (c.fileCount) {
      ASSERT_TRUE(res.skip->ExtraInfo);
      EXPECT_EQ(res.skip->ExtraInfo->at("file_cnt"), *c.fileCount);
    } else {
      EXPECT_FALSE(res.skip->ExtraInfo);
    }
  }
}

// A manager whose tree copy waits until the test lets it go.
class SlowManager : public FakeManager {
 public:
  using FakeManager::FakeManager;
  std::shared_ptr<testtree::TreeRecord> Clone(bool only) const override {
    gate.wait();
    return FakeManager::Clone(only);
  }
  std::shared_future<void> gate;
};

TEST_F(AgentReportTest, SlowTreeTimesOut) {
  std::promise<void> release;
  auto slow = std::make_shared<SlowManager>(Build({{"a.go", "a"}}, {}, path_));
  slow->gate = release.get_future().share();
  tree::RegisterWorkspaceMerkleTree(path_, slow);
  auto res = NewAgentStartReporterWithTimeout(base::Background(), "s", "r", path_, nullptr, {}, std::chrono::milliseconds(50));
  release.set_value();
  EXPECT_FALSE(res.reporter);
  ASSERT_TRUE(res.skip);
  EXPECT_EQ(res.skip->SkipReason, "get_mtree_timeout");
  EXPECT_FALSE(res.skip->ExtraInfo);
}

TEST_F(AgentReportTest, StartContextAndDiffError) {
  tree::RegisterWorkspaceMerkleTree(path_, nullptr);  // no tree yet: the report goes on with the error
  tree::SetInitializeFunc([](tree::MerkleTree&, const std::string&) -> base::Status { return base::Fail("not yet"); });
  struct RestoreInit {
    ~RestoreInit() { tree::SetInitializeFunc(nullptr); }
  } restoreInit;
  definition::TaskSessionInfo quest;
  quest.SessionId = "q1";
  quest.TaskInfo = definition::TaskInfo{"task-9", "design.md"};
  auto res = NewAgentStartReporter(base::Background(), "s", "r", path_, nullptr, {1700000000123, quest});
  ASSERT_TRUE(res.reporter);
  auto p = res.reporter->BuildPayload({});
  EXPECT_EQ(p["timestamp_start"], "1700000000123");
  EXPECT_EQ(p["workspace_file_count"], "0");
  EXPECT_EQ(p["mtree_diff_err"], "get mtree failed: mtree not initialized");
  EXPECT_FALSE(p.count("mtree_id"));
  EXPECT_EQ(p["quest_task_id"], "task-9");
  auto q = nlohmann::json::parse(p["quest_task_session_info"]);
  EXPECT_EQ(q["SessionId"], "q1");
  EXPECT_EQ(q["TaskInfo"]["designPath"], "design.md");
  EXPECT_FALSE(p.count("ask_params_mode"));
  EXPECT_FALSE(p.count("memory_str_gzip_b64"));
}

TEST(AgentReportHelpersTest, MessageRowsAndFileDiffs) {
  auto m = MessagesWithSummary({{R"({"role":"assistant","content":"ok"})", ""}, {"not json", "sum"}, {"[1]", ""}});
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].Message["role"], "assistant");
  EXPECT_TRUE(m[0].ParseMessageErr.empty());
  EXPECT_EQ(m[1].ParseMessageErr.rfind("unmarshal content failed: ", 0), 0u);
  EXPECT_NE(m[1].ParseMessageErr.find(", raw: not json"), std::string::npos);
  EXPECT_EQ(m[1].Summary, "sum");
  EXPECT_FALSE(m[2].ParseMessageErr.empty());
  auto j = ToJsonValue(m[1]);
  EXPECT_EQ(j["summary"], "sum");

  definition::WorkingSpaceFileVO f;
  f.fileId = "/w/x.txt";
  f.id = "rec1";
  f.beforeContent = "a\n";
  f.afterContent = "b\n";
  auto diffs = GetChatFileDiffInfos(base::Background(), "s", "r", {f});
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].FilePath, "/w/x.txt");
  EXPECT_EQ(diffs[0].FileId, "rec1");
  EXPECT_NE(diffs[0].DiffPatch.find("-a"), std::string::npos);
  EXPECT_NE(diffs[0].DiffPatch.find("+b"), std::string::npos);
  auto fj = ToJsonValue(diffs[0]);
  EXPECT_FALSE(fj.contains("status"));
  EXPECT_FALSE(fj.contains("content"));
}

}  // namespace
}  // namespace kemor::service::back_flow
