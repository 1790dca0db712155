#include "service/back_flow/gate.h"

#include "service/back_flow/back_flow_fixture.h"
#include "support/test_util.h"

namespace kemor::service::back_flow {
namespace {

using GateTest = BackFlowTest;

TEST_F(GateTest, GateDecisions) {
  struct Case {
    const char* name;
    std::string status, sign, enabledFlag;
    bool want;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"enabled codebase wins over consent and flag", "TARVEL_ENABLED", "DISAGREE", "false", true, ""},
      {"consent in lower case", "", "agree", "", true, ""},
      {"disabled codebase, consent, flag on", "TARVEL_DISABLED", "AGREE", "true", true, ""},
      {"disabled codebase, consent, flag off", "TARVEL_DISABLED", "AGREE", "false", false, "back_flow_not_enabled"},
      {"no consent", "", "DISAGREE", "true", false, "data_policy_not_agree"},
      {"consent text with more letters", "", "AGREED", "true", false, "data_policy_not_agree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetStatus({c.status, "", ""});
    Consent(c.sign);
    SetFlags(c.enabledFlag.empty() ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{"client.backflow.enabled", c.enabledFlag}});
    auto [ok, reason] = BackFlowEnabled("/ws");
    EXPECT_EQ(ok, c.want);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(GateTest, MemoryAndRulesNeedGateAndFlag) {
  Consent("AGREE");
  EXPECT_TRUE(BackFlowAgentMemoryAndRulesEnabled("/ws"));
  SetFlags({{"client.backflow.agent.memory.and.rules.enabled", "false"}});
  EXPECT_FALSE(BackFlowAgentMemoryAndRulesEnabled("/ws"));
  SetFlags({});
  Consent("DISAGREE");
  EXPECT_FALSE(BackFlowAgentMemoryAndRulesEnabled("/ws"));
}

TEST_F(GateTest, GzipThenBase64) {
  EXPECT_EQ(GzipThenBase64(""), "");
  auto abc = GzipThenBase64("abc");
  EXPECT_NE(abc, "");
  EXPECT_EQ(abc.find('\n'), std::string::npos);
  EXPECT_EQ(Gunzip64(abc), "abc");
  std::string big(100000, 'x');
  EXPECT_EQ(Gunzip64(GzipThenBase64(big)), big);
}

TEST_F(GateTest, PayloadSizes) {
  Payload p{{"ab", "cde"}, {"k", ""}};
  EXPECT_EQ(PayloadSize(p), 6);
  EXPECT_EQ(SizeMapJson(PayloadSizeMap(p)), R"({"ab":5,"k":1})");
  EXPECT_EQ(PayloadSize({}), 0);
}

TEST_F(GateTest, TagFields) {
  auto user = std::make_shared<auth::ZarnUserInfo>();
  user->OrganizationTags = {"t1", "t2"};
  auth::SetCachedUserInfo(user);
  Consent("AGREE");
  Payload bare;
  fillTarvelTags(bare, "/ws");
  EXPECT_EQ(bare, (Payload{{"data_policy_sign_status", "AGREE"}, {"tarvel_organization_tags", "t1,t2"}}));

  SetStatus({"TARVEL_ENABLED", "ext-1", "soft"});
  Payload full{{"tarvel_external_id", "old"}};
  fillTarvelTags(full, "/ws");
  EXPECT_EQ(full["tarvel_codebase_status"], "TARVEL_ENABLED");
  EXPECT_EQ(full["tarvel_external_id"], "ext-1");
  EXPECT_EQ(full["tarvel_soft_status"], "soft");
}

TEST_F(GateTest, SkipReport) {
  kemor::testing::TempDir ws("skipws");
  Payload extra{{"skip_reason", "caller's"}, {"file_cnt", "6000"}};
  ReportSkip(base::Background(), "s1", "r1", ws.Path().string(), kEventMtree, "workspace_too_many_files", &extra);
  ReportSkip(base::Background(), "s2", "r2", ws.Path().string(), kEventAgentFinish, "data_policy_not_agree", nullptr);
  auto skips = EventsOfType("skip-back-flow", 2);
  ASSERT_EQ(skips.size(), 2u);
  auto mtree = skips[0]["event_data"];
  EXPECT_EQ(skips[0]["rid"], "r1");
  EXPECT_EQ(mtree["skip_reason"], "workspace_too_many_files");
  EXPECT_EQ(mtree["file_cnt"], "6000");
  EXPECT_EQ(mtree["back_flow_event_type"], "back-flow-mtree");
  EXPECT_EQ(mtree["session_id"], "s1");
  EXPECT_EQ(mtree["workspace_path"], ws.Path().string());
  EXPECT_TRUE(mtree.contains("user_type"));
  EXPECT_TRUE(mtree.contains("data_policy_sign_status"));
  EXPECT_FALSE(mtree.contains("git_remote_urls_err"));
  EXPECT_FALSE(mtree.contains("git_remote_urls_gzip_b64"));
  // not a repository: the error stands in for the remotes
  auto finish = skips[1]["event_data"];
  EXPECT_EQ(finish["skip_reason"], "data_policy_not_agree");
  EXPECT_TRUE(finish.contains("git_remote_urls_err") != finish.contains("git_remote_urls_gzip_b64"));
  EXPECT_EQ(extra["skip_reason"], "workspace_too_many_files");  // the caller's map is written into
}

TEST_F(GateTest, RemoteUrlsLoseCredentialsAndQuery) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"https://user:token@git.example.com/a/b.git", "https://git.example.com/a/b.git"},
      {"https://git.example.com/a/b.git?private_token=abc", "https://git.example.com/a/b.git"},
      {"https://u:p@git.example.com/a/b.git#frag", "https://git.example.com/a/b.git"},
      {"git@git.example.com:a/b.git", "git@git.example.com:a/b.git"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeRemoteUrl(c.in), c.want) << c.in;
}

TEST_F(GateTest, SensitiveFileTypes) {
  struct Case {
    const char* path;
    bool want;
  };
  const std::vector<Case> cases = {{"/x/Report.CSV", true}, {"/x/logs/.log", true},   {"a/b.Xlsx", true},
                                   {"/x/data.xls", true},   {"/x/data.csv.bak", false}, {"/x/dir.csv/readme", false},
                                   {"a.b/c", false},        {"noext", false},            {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSensitiveFileType(c.path), c.want) << c.path;
}

TEST_F(GateTest, ScanPatterns) {
  auto set = [&](const std::string& text, const std::string& enabled) {
    SetFlags({{"client.backflow.scanfile.regexlist.b64", encrypt::Base64Encode(text)}, {"client.backflow.scanfile.enabled", enabled}});
  };
  set("  secret\\d+ \n\n\tAKIA[A-Z]{4}\n", "true");
  EXPECT_EQ(GetScanFileRegexList(), (std::vector<std::string>{"secret\\d+", "AKIA[A-Z]{4}"}));
  EXPECT_TRUE(ContainsSensitiveDataUs("x = secret42"));
  EXPECT_TRUE(ContainsSensitiveDataUs("key AKIAABCD"));
  EXPECT_FALSE(ContainsSensitiveDataUs("nothing here"));

  // a bad second pattern keeps the last good patterns
  set("other\n(unclosed\n", "true");
  auto st = tryUpdateScanFileRegexExprs();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().String().rfind("regex compile failed: (unclosed, err: ", 0), 0u) << st.error().String();
  EXPECT_TRUE(ContainsSensitiveDataUs("secret1"));
  EXPECT_FALSE(ContainsSensitiveDataUs("other"));

  // scanning off: always clean
  set("secret\\d+", "false");
  EXPECT_FALSE(ContainsSensitiveDataUs("secret1"));

  // bad base64: no patterns, logged
  SetFlags({{"client.backflow.scanfile.regexlist.b64", "%%%"}});
  EXPECT_TRUE(GetScanFileRegexList().empty());
  EXPECT_FALSE(testlog::LogCapture::Get().Matching("ERROR Base64Decode failed: ").empty());
}

}  // namespace
}  // namespace kemor::service::back_flow
