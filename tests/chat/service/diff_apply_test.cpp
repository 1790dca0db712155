#include "chat/service/diff_apply.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "auth/user_info.h"
#include "chat/service/working_space_apply.h"
#include "chat/service/diff_apply_fixture.h"
#include "core/experiment/experimental_center.h"
#include "core/transport/handler/rpc/rpc.h"
#include "definition/chat_records.h"
#include "prompt/engine.h"
#include "remoting/remote_fixture.h"

namespace kemor::chat::service {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using testing::Answer;
using testing::Numbered;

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

class DiffApplyTest : public testing::DiffApplyFixture {};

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
