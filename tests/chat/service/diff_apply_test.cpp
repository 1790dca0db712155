#include "chat/service/diff_apply.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "auth/user_info.h"
#include "chat/service/working_space_apply.h"
#include "chat/service/working_space_fixture.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_records.h"
#include "prompt/engine.h"
#include "remoting/remote_fixture.h"

namespace kemor::chat::service {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
namespace rpc = core::transport::handler::rpc;

std::string Numbered(int n, int from = 0, int to = -1, const std::string& replacement = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i >= from && i < to) {
      if (i == from) out += replacement;
      continue;
    }
    out += "line " + std::to_string(i) + "\n";
  }
  return out;
}

std::string Answer(const std::string& text) {
  return FakeRemoteService::Envelope(nlohmann::json{{"output", {{"text", text}}}, {"request_id", "m1"}}.dump());
}

TEST(DiffApplyText, LinedTextAndChunks) {
  EXPECT_EQ(getLinedText("a\nb"), "0 a\n1 b");
  EXPECT_EQ(getLinedText(""), "0 ");
  struct Case {
    std::string modification;
    int chunks;
  };
  for (const auto& c : std::vector<Case>{{"x\n// ... existing code ...\ny", 2},
                                         {"x\ny", 1},
                                         {"// ... existing code ...\nx\n// ... existing code ...", 1},
                                         {"// ... existing code ...\nx\n// ... existing code ...\ny", 2}}) {
    EXPECT_EQ(getModicationChunks(c.modification), c.chunks) << c.modification;
  }
  EXPECT_EQ(ApplyTokens("ab"), 1);
  EXPECT_EQ(ApplyTokens("abcdefg"), 2);
}

TEST(DiffApplyText, ShortModificationsOfLongFilesAreWrapped) {
  struct Case {
    const char* name;
    std::string original, modification, want;
  };
  const std::vector<Case> cases = {
      {"five lines of a hundred", Numbered(100), "    a();\n    b();\n    c();\n    d();\n    e();",
       "    // ... existing code ...\n    a();\n    b();\n    c();\n    d();\n    e();\n    // ... existing code ..."},
      {"one marker on the first line is dropped first", Numbered(100), "// ... existing code ...\n  a();\n  b();",
       "// ... existing code ...\n  a();\n  b();\n// ... existing code ..."},
      {"a file of ten lines is left alone", Numbered(9), "a();", "a();"},
      {"a long modification is left alone", Numbered(20), Numbered(15), Numbered(15)},
  };
  for (const auto& c : cases) {
    definition::DiffApplyParams p;
    p.originalCode = c.original;
    p.modification = c.modification;
    AddExistingCodeCommentIfNeeded(p);
    EXPECT_EQ(p.modification, c.want) << c.name;
    EXPECT_EQ(p.fixMethod.empty(), c.want == c.modification) << c.name;
  }
}

TEST(DiffApplyText, TruncationKeepsWholeLines) {
  core::experiment::ConfigService().UpdateAll({{"client.diff.apply.max.original.code.token.limit", "10"}});
  auto t = truncatePromptLength("aaaaaaaaa\nbbbbbbbbbbbb\ncccccccccccc\n", "mmmmmm\nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "diff_apply");
  core::experiment::ConfigService().UpdateAll({});
  EXPECT_EQ(t.modification, "mmmmmm");
  EXPECT_EQ(t.modificationTokens, 2);
  EXPECT_EQ(t.originalCode, "aaaaaaaaa\nbbbbbbbbbbbb");
  EXPECT_EQ(t.originalTokens, 7);
}

class DiffApplyTest : public testing::WorkingSpaceFixture {
 protected:
  void SetUp() override {
    WorkingSpaceFixture::SetUp();
    ASSERT_TRUE(prompt::InitializeRepo());
    FakeRemoteService::Options o;
    o.app_code = "tcod";
    o.app_salt = "TESTSALT0123456789abcdefghijklmn";
    o.encode = [](std::string_view b) { return remoting::EncodeMessage(b); };
    o.decode = [](std::string_view t) { return remoting::DecodeMessage(t).value_or(""); };
    fake_ = std::make_unique<FakeRemoteService>(o);
    ASSERT_TRUE(fake_->Start());
    nlohmann::json env = {
        {"remote_config",
         {{"login_url", "https://login.example.test/device/selectAccounts"},
          {"big_model_endpoint", fake_->Endpoint()},
          {"message_encode", "1"}}},
        {"remoting_config", {{"app_code", "tcod"}, {"app_salt", "TESTSALT0123456789abcdefghijklmn"}}}};
    std::string envPath = tmp_.Write("env/env.json", env.dump());
    config::ResetEnvConfigState();
    config::loadEnvConfigFrom(envPath);
    config::ConfigureRemoteConfig();
    ASSERT_TRUE(remoting::LoadSettingsFrom(envPath));
    config::SetPersistentCache(std::make_shared<config::PersistentCacheManager>(tmp_.Path() / "env" / "cache.json"));
    auth_ = std::make_shared<remoting::testing::TestAuthProvider>();
    common::remoting::provider::SetAuthProvider(auth_);
    remoting::ResetClientManagerForTest();
    remoting::InitClientsWithConfig(remoting::InitClientsConfig{false, false, 300});

    auto user = std::make_shared<auth::ZarnUserInfo>();
    user->Uid = "u-7";
    auth::SetCachedUserInfo(user);
    SetWorkingSpaceServiceManager(svc_);
    InstallWorkingSpaceApplyOperations();
    core::experiment::ConfigService().UpdateAll({{"client.diff.apply.auto.lint.rate", "0"},
                                                 {"client.diff.apply.auto.lint.rate.no_ide", "0"},
                                                 {"client.tool.content.from_ide.rate", "0"}});
    SetCurrentSnapshot("s", AddSnapshot("S1", "s", "r1", "INIT", 1000));
    SetDiffApplyStreamDoneHookForTest([this](const std::string& id) {
      std::lock_guard lk(mu_);
      done_.push_back(id);
      cv_.notify_all();
    });
    definition::IdeConfig ide;
    ide.ideSeries = "VSCode";
    agentCtx_ = base::WithValue(ctx_, rpc::kContextKeyIdeConfig, ide);
  }
  void TearDown() override {
    SetDiffApplyStreamDoneHookForTest(nullptr);
    for (auto op : {OpApply, OpCompleteApply, OpStartApplied, OpCompleteApplied}) SetWorkingSpaceApplyOperation(op, nullptr);
    SetDiffApplyStreamLimitForTest(std::chrono::seconds(115));
    auth::SetCachedUserInfo(nullptr);
    SetWorkingSpaceServiceManager(nullptr);
    core::experiment::ConfigService().UpdateAll({});
    fake_->Stop();
    config::ResetEnvConfigState();
    config::SetPersistentCache(nullptr);
    WorkingSpaceFixture::TearDown();
  }

  // A new generating version of a file holding `content`, with `modification` as its edit.
  std::pair<std::string, std::string> NewItem(const std::string& name, const std::string& content,
                                           const std::string& modification) {
    std::string path = tmp_.Write("w/" + name, content);
    auto id = svc_->CreateWorkingSpaceFile(agentCtx_, "s", path, "go", "MODIFIED", "GENERATING", "", "agent");
    EXPECT_TRUE(id) << (id ? "" : id.error().String());
    SetWorkingSpaceFileGeneratingContent(*id, GeneratingContent{modification});
    return {*id, path};
  }
  // Waits until n answer streams have ended.
  bool WaitStreams(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return done_.size() >= n; });
  }
  static std::string Disk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<FakeRemoteService> fake_;
  std::shared_ptr<remoting::testing::TestAuthProvider> auth_;
  base::Context agentCtx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> done_;
};

TEST_F(DiffApplyTest, UnmarkedModificationOfAShortFileIsCopied) {
  auto [id, path] = NewItem("short.go", "a\nb\nc\n", "x\ny\n");
  definition::WorkingSpaceFileOperateParams p;
  p.id = id;
  p.opType = "APPLY";
  ASSERT_TRUE(svc_->OperateWorkingSpaceFile(agentCtx_, p).ok());
  EXPECT_EQ(Item(id).status, "APPLIED");
  EXPECT_EQ(Disk(path), "x\ny\n");
  EXPECT_TRUE(fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_ask").empty());
}

TEST_F(DiffApplyTest, ModelAnswerCompletesTheFileInAgentMode) {
  const std::string original = Numbered(100);
  const std::string modification = "line 50 changed\nline 51 changed\nline 52\nline 53\nline 54";
  const std::string expected = Numbered(100, 50, 52, "line 50 changed\nline 51 changed\n");
  SseScript s;
  s.Data(Answer(expected.substr(0, 300))).Data(Answer(expected.substr(300))).Data("done", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_ask", s);
  auto [id, path] = NewItem("long.go", original, modification);
  definition::WorkingSpaceFileOperateParams p;
  p.id = id;
  p.opType = "APPLY";
  auto applied = svc_->OperateWorkingSpaceFile(agentCtx_, p);
  ASSERT_TRUE(applied.ok()) << applied.code << " " << applied.message;
  ASSERT_TRUE(WaitStreams(1));
  EXPECT_EQ(Item(id).status, "APPLIED");
  EXPECT_EQ(Disk(path), expected);
  auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_ask");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("FetchKeys"), "llm_model_result");
  EXPECT_EQ(reqs[0].Query("AgentId"), "ai_developer");
  auto body = nlohmann::json::parse(fake_->DecodedBody(reqs[0]));
  EXPECT_EQ(body["task_id"], "diff_apply");
  EXPECT_EQ(body["agent_id"], "ai_developer");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["parameters"]["max_new_tokens"], 18000);
  EXPECT_NE(body["chat_prompt"].get<std::string>().find("// ... existing code ...\nline 50 changed"), std::string::npos);
}

TEST_F(DiffApplyTest, FailedStreamsEndTheApplyOnceAndLeaveTheFile) {
  const std::string original = Numbered(100);
  struct Case {
    const char* name;
    SseScript script;
    std::string code;
    bool shortLimit = false;
  };
  std::vector<Case> cases;
  {
    SseScript s;
    s.Data(Answer("partial")).Data(FakeRemoteService::Envelope("boom", 500)).Data("done", std::string("finish"));
    cases.push_back({"status error, then finish", s, "apply_unknown_error"});
  }
  {
    SseScript s;
    s.Data("bad", std::string("error"));
    cases.push_back({"error event", s, "apply_unknown_error"});
  }
  {
    SseScript s;
    s.Silence(std::chrono::seconds(20));
    cases.push_back({"silent model", s, "apply_timeout_error", true});
  }
  {
    SseScript s;
    s.Data("done", std::string("finish"));
    cases.push_back({"blank answer for a non-empty file", s, "apply_unknown_error"});
  }
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetDiffApplyStreamLimitForTest(c.shortLimit ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    fake_->SetModelStreamFor("agent_chat_ask", c.script);
    auto [id, path] = NewItem("f" + std::to_string(n) + ".go", original, "line 50 changed");
    std::mutex fm;
    std::vector<definition::DiffApplyGenerateFinish> finishes;
    definition::DiffApplyParams params;
    params.chatRecordId = "r1";
    params.requestId = "req-" + std::to_string(n);
    params.stream = true;
    params.modification = "line 50 changed";
    params.sessionId = "s";
    params.finishFunc = [&](const definition::DiffApplyGenerateFinish& f) {
      std::lock_guard lk(fm);
      finishes.push_back(f);
    };
    auto applied = applyWorkingSpaceFile(*svc_, agentCtx_, Item(id), params);
    ASSERT_TRUE(applied.ok()) << applied.code << " " << applied.message;
    ++n;
    ASSERT_TRUE(WaitStreams(static_cast<size_t>(n)));
    std::lock_guard lk(fm);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].statusCode, 500);
    EXPECT_EQ(finishes[0].errorCode, c.code);
    EXPECT_EQ(Item(id).status, "APPLYING_CANCELLED");
    EXPECT_EQ(Disk(path), original);
  }
}

// Sets the editor's apply mark when the completed version is pushed, after the status map took the push.
class MarkListener : public Listener {
 public:
  MarkListener(std::shared_ptr<ChatWorkingSpaceServiceManager> svc, base::Context ctx) : svc_(std::move(svc)), ctx_(std::move(ctx)) {}
  void HandleEvent(const std::string&, const EventData& data) override {
    const auto* f = std::get_if<definition::WorkingSpaceFileSyncResult>(&data);
    if (!f || f->workingSpaceFile.status != "APPLIED" || !mark) return;
    definition::WorkingSpaceFileOperateParams p;
    p.id = f->workingSpaceFile.id;
    p.opType = "COMPLETE_APPLIED";
    p.params = *mark;
    svc_->OperateWorkingSpaceFile(ctx_, p);
  }
  std::vector<std::string> SupportedTypes() const override { return {std::string(EventSyncWorkingSpaceFile)}; }
  std::optional<definition::JsonMap> mark;

 private:
  std::shared_ptr<ChatWorkingSpaceServiceManager> svc_;
  base::Context ctx_;
};

TEST_F(DiffApplyTest, CompletionInIdeModeWaitsForTheEditorsMark) {
  SetApplyMarkTimingForTest(0, 1);
  auto marks = std::make_shared<MarkListener>(svc_, ctx_);
  SetListeners({std::make_shared<EventTrackerListener>([](const std::string&, const std::string&,
                                                          std::map<std::string, std::string>) {}),
                marks});
  struct Case {
    const char* name;
    std::optional<definition::JsonMap> mark;
    bool diskIsTarget;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"the editor failed with a reason", definition::JsonMap{{"result", false}, {"reason", "disk full"}}, true,
       "file_save_error", "reason: disk full."},
      {"the editor finished", definition::JsonMap{{"result", true}}, false, "", ""},
      {"no mark, the disk holds the target", std::nullopt, true, "", ""},
      {"no mark, the disk differs", std::nullopt, false, "file_save_error", "reason: unknown."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [id, path] = NewItem("ide" + std::to_string(n++) + ".go", "old\n", "");
    auto item = Item(id);
    ASSERT_TRUE(store_->Update(item.id, item.key, "new\n"));
    if (c.diskIsTarget) tmp_.Write("w/ide" + std::to_string(n - 1) + ".go", "new\n");
    marks->mark = c.mark;
    auto r = completeApplyWorkingSpaceFile(*svc_, ctx_, item);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    if (!c.code.empty()) {
      EXPECT_NE(r.message.find("save file " + path + " failed"), std::string::npos);
    }
    EXPECT_EQ(Item(id).status, "APPLIED");
  }
  SetApplyMarkTimingForTest(100, 1000);
}

TEST(ApplyMarks, WaitAppliedReadsTheMark) {
  ResetWorkingSpaceState();
  definition::WorkingSpaceFile f;
  f.id = "w1";
  struct Case {
    std::optional<std::string> mark;
    int i;
    AppliedWait want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, {4000, 4000, true, ""}},
      {"START_APPLYING", 1, {2000, 4000, true, ""}},
      {"COMPLETE_APPLYING", -1, {4000, 0, true, ""}},
      {"FAILED_APPLYING:no space", 2, {4000, 3000, false, "no space"}},
      {"FAILED_APPLYING", 0, {4000, 1000, false, ""}},
      {"APPLYING", 0, {4000, 4000, true, ""}},
  };
  for (const auto& c : cases) {
    if (c.mark) SetWorkingSpaceFileStatus("w1", *c.mark);
    else DelWorkingSpaceFileStatus("w1");
    auto w = waitApplied(c.i, f);
    EXPECT_EQ(w.startCost, c.want.startCost) << c.mark.value_or("none");
    EXPECT_EQ(w.completeCost, c.want.completeCost) << c.mark.value_or("none");
    EXPECT_EQ(w.result, c.want.result) << c.mark.value_or("none");
    EXPECT_EQ(w.reason, c.want.reason) << c.mark.value_or("none");
  }
  ResetWorkingSpaceState();
  EXPECT_EQ(formatContent("\xEF\xBB\xBF\xEF\xBB\xBF" "a\r\nb"), "a\nb");
}

}  // namespace
}  // namespace kemor::chat::service
