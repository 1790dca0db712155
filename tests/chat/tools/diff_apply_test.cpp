#include "chat/tools/diff_apply.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "chat/service/apply_text.h"
#include "chat/service/diff_apply_fixture.h"
#include "chat/service/re_apply.h"
#include "chat/service/working_space_apply.h"

namespace kemor::chat::tools {
namespace {

using kemor::testing::FakeRemoteService;
using kemor::testing::SseScript;
using service::testing::Answer;
using service::testing::Numbered;

// One chunk of a streamed chat completion, as the model service wraps it.
std::string Chunk(const std::string& text) {
  return FakeRemoteService::Envelope(nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump());
}

class ToolDiffApplyTest : public service::testing::DiffApplyFixture {
 protected:
  void TearDown() override {
    service::SetReApply(nullptr);
    DiffApplyFixture::TearDown();
  }
  definition::DiffApplyParams Params(const std::string& path, const std::string& chatRecordId) {
    definition::DiffApplyParams p;
    p.sessionId = "s";
    p.chatRecordId = chatRecordId;
    p.stream = true;
    p.needSyncWorkingSpaceFile = true;
    p.needSave = true;
    p.workingSpaceFile.fileId = path;
    p.workingSpaceFile.mode = "MODIFIED";
    p.workingSpaceFile.language = "go";
    return p;
  }
  // Prepares the file's version for chatRecordId; answers the item id.
  std::string Prepare(definition::DiffApplyParams& p) {
    auto r = DiffApply(agentCtx_, p);
    EXPECT_TRUE(r.isSuccess) << r.errorCode << " " << r.ErrorMsg;
    EXPECT_FALSE(r.requestId.empty());  // a new one when the caller gives none
    EXPECT_FALSE(r.isFinish);
    EXPECT_FALSE(r.workingSpaceFileId.empty());
    p.workingSpaceFile.id = r.workingSpaceFileId;
    p.workingSpaceFile.status = "GENERATING";
    return r.workingSpaceFileId;
  }
  size_t SnapshotsOf(const std::string& chatRecordId) {
    auto list = svc_->ListSnapshot("s");
    EXPECT_TRUE(list);
    return static_cast<size_t>(std::count_if(list->begin(), list->end(),
                                             [&](const auto& s) { return s.ChatRecordId == chatRecordId; }));
  }
};

TEST_F(ToolDiffApplyTest, PrepareThenHandOverAppliesTheEditInAgentMode) {
  const std::string original = Numbered(100);
  const std::string modification = "line 50 changed\nline 51 changed\nline 52\nline 53\nline 54";
  const std::string expected = Numbered(100, 50, 52, "line 50 changed\nline 51 changed\n");
  SseScript s;
  s.Data(Answer(expected.substr(0, 300))).Data(Answer(expected.substr(300))).Data("done", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_ask", s);
  std::string path = tmp_.Write("w/edit.go", original);

  auto p = Params(path, "r2");
  std::string id = Prepare(p);
  EXPECT_EQ(Item(id).status, "GENERATING");
  auto [gen, genOk] = service::GetWorkingSpaceFileGeneratingContent(id);
  EXPECT_TRUE(genOk);
  EXPECT_EQ(gen.FullContent, "");
  EXPECT_EQ(SnapshotsOf("r2"), 1u);
  // A second file of the same chat record reuses its snapshot.
  auto other = Params(tmp_.Write("w/other.go", "x\n"), "r2");
  Prepare(other);
  EXPECT_EQ(SnapshotsOf("r2"), 1u);

  std::mutex fm;
  std::vector<definition::DiffApplyGenerateFinish> finishes;
  p.modification = modification;
  p.finishFunc = [&](const definition::DiffApplyGenerateFinish& f) {
    std::lock_guard lk(fm);
    finishes.push_back(f);
  };
  auto r = DiffApply(agentCtx_, p);
  ASSERT_TRUE(r.isSuccess) << r.errorCode << " " << r.ErrorMsg;
  EXPECT_EQ(r.workingSpaceFileId, id);
  ASSERT_TRUE(WaitStreams(1));
  auto item = Item(id);
  EXPECT_EQ(item.status, "APPLIED");
  EXPECT_EQ(Disk(path), expected);
  auto extra = nlohmann::json::parse(item.extra);
  ASSERT_TRUE(extra.contains("diffInfo")) << item.extra;
  EXPECT_EQ(extra["diffInfo"]["add"], 2);
  std::lock_guard lk(fm);
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].statusCode, 200);
}

TEST_F(ToolDiffApplyTest, RefusalsOfPrepare) {
  struct Case {
    const char* name;
    std::function<void(definition::DiffApplyParams&)> change;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no logged-in user", [](auto&) { auth::SetCachedUserInfo(nullptr); }, "user_not_login_error"},
      {"no working space", [](auto&) { service::SetWorkingSpaceServiceManager(nullptr); },
       "create_working_space_file_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Params(tmp_.Write("w/refused.go", "a\n"), "r3");
    c.change(p);
    auto r = DiffApply(agentCtx_, p);
    EXPECT_FALSE(r.isSuccess);
    EXPECT_EQ(r.errorCode, c.code) << r.ErrorMsg;
    EXPECT_TRUE(r.workingSpaceFileId.empty());
    auto user = std::make_shared<auth::ZarnUserInfo>();
    user->Uid = "u-7";
    auth::SetCachedUserInfo(user);
    service::SetWorkingSpaceServiceManager(svc_);
  }
}

TEST_F(ToolDiffApplyTest, ChecksThatFailGoToTheReApply) {
  service::SetReApply(service::ReApply);
  const std::string original = Numbered(100);
  const std::string modification = "line 50 changed";
  // The first answer also drops lines 10..39, which the change never proposed.
  std::string badAnswer;
  for (int i = 0; i < 100; ++i) {
    if (i >= 10 && i < 40) continue;
    badAnswer += i == 50 ? "line 50 changed\n" : "line " + std::to_string(i) + "\n";
  }
  const std::string fixed = Numbered(100, 50, 51, "line 50 changed\n");
  struct Case {
    const char* name;
    std::string searchReplace;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"matching blocks complete the file",
       "<<<<<<< SEARCH\nline 49\nline 50\nline 51\n=======\nline 49\nline 50 changed\nline 51\n>>>>>>> REPLACE\n", fixed},
      {"blocks that match nothing fall back to the first result",
       "<<<<<<< SEARCH\nno such line\n=======\nx\n>>>>>>> REPLACE\n", badAnswer},
      {"blocks that empty the file fall back too",
       "<<<<<<< SEARCH\n" + original + "=======\n>>>>>>> REPLACE\n", badAnswer},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseScript first;
    first.Data(Answer(badAnswer)).Data("done", std::string("finish"));
    fake_->SetModelStreamFor("agent_chat_ask", first);
    SseScript second;
    second.Data(Chunk(c.searchReplace.substr(0, 20))).Data(Chunk(c.searchReplace.substr(20))).Data("done", std::string("finish"));
    fake_->SetModelStreamFor("agent_chat_generation", second);
    std::string path = tmp_.Write("w/re" + std::to_string(n) + ".go", original);
    auto p = Params(path, "r4");
    Prepare(p);
    std::mutex fm;
    std::vector<definition::DiffApplyGenerateFinish> finishes;
    p.modification = modification;
    p.finishFunc = [&](const definition::DiffApplyGenerateFinish& f) {
      std::lock_guard lk(fm);
      finishes.push_back(f);
    };
    ASSERT_TRUE(DiffApply(agentCtx_, p).isSuccess);
    n += 2;
    ASSERT_TRUE(WaitStreams(static_cast<size_t>(n)));
    EXPECT_EQ(Item(p.workingSpaceFile.id).status, "APPLIED");
    EXPECT_EQ(Disk(path), c.want);
    auto reqs = fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation");
    ASSERT_EQ(reqs.size(), static_cast<size_t>(n / 2));
    auto body = nlohmann::json::parse(fake_->DecodedBody(reqs.back()));
    ASSERT_EQ(body["messages"].size(), 4u);
    EXPECT_EQ(body["messages"][2]["role"], "assistant");
    EXPECT_EQ(body["task_id"], "diff_apply_search_replace");
    EXPECT_EQ(reqs.back().Query("AgentId"), "agent_common");
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find(path + "\n```\nline 0\n"), std::string::npos);
    std::lock_guard lk(fm);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].statusCode, 200);
  }
}

TEST_F(ToolDiffApplyTest, InIdeModeTheEditorsMarkDecidesTheFinish) {
  // The editor's mark arrives after its answer to the push, as an editor's own request would.
  service::SetApplyMarkTimingForTest(0, 1000);
  // The engine's own listener keeps the versions' states that the mark is checked against.
  service::SetListeners({std::make_shared<service::EventTrackerListener>(
                             [](const std::string&, const std::string&, std::map<std::string, std::string>) {}),
                         listener_});
  std::vector<std::thread> editorCalls;
  definition::IdeConfig ide;
  ide.ideSeries = "Kemor IDE";
  ide.ideVersion = "1.0.0";
  const base::Context ideCtx = base::WithValue(ctx_, service::testing::rpc::kContextKeyIdeConfig, ide);
  const std::string original = Numbered(100);
  const std::string expected = Numbered(100, 50, 52, "line 50 changed\nline 51 changed\n");
  struct Case {
    const char* name;
    std::optional<definition::JsonMap> mark;  // what the editor reports once it sees the version applied
    bool editorWrites;
    std::string reason;  // part of the finish's reason; empty: none
  };
  const std::vector<Case> cases = {
      {"the editor failed with a reason", definition::JsonMap{{"result", false}, {"reason", "disk full"}}, true,
       "failed, reason: disk full."},
      {"no mark, the disk holds the target", std::nullopt, true, ""},
      {"no mark, the disk differs", std::nullopt, false, "failed, reason: unknown."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseScript s;
    s.Data(Answer(expected)).Data("done", std::string("finish"));
    fake_->SetModelStreamFor("agent_chat_ask", s);
    std::string path = tmp_.Write("w/ide" + std::to_string(n) + ".go", original);
    auto p = Params(path, "r5");
    std::string id = Prepare(p);
    // The editor writes the file and reports its progress when the version is pushed as applied.
    link_->editor.Handle("workingSpaceFile/sync", [&, id, path](const nlohmann::json& j) {
      const auto& f = j["workingSpaceFile"];
      if (f.value("id", "") != id || f.value("status", "") != "APPLIED") return nlohmann::json();
      if (c.editorWrites) std::ofstream(path, std::ios::binary) << expected;
      if (c.mark) {
        definition::WorkingSpaceFileOperateParams op;
        op.id = id;
        op.opType = "COMPLETE_APPLIED";
        op.params = *c.mark;
        editorCalls.emplace_back([this, op, ideCtx] {
          // once the engine has taken in its own push
          for (int i = 0; i < 500 && service::GetWorkingSpaceFileStatus(op.id).first != "APPLIED"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          svc_->OperateWorkingSpaceFile(ideCtx, op);
        });
      }
      return nlohmann::json();
    });
    std::mutex fm;
    std::vector<definition::DiffApplyGenerateFinish> finishes;
    p.modification = "line 50 changed\nline 51 changed\nline 52\nline 53\nline 54";
    p.finishFunc = [&](const definition::DiffApplyGenerateFinish& f) {
      std::lock_guard lk(fm);
      finishes.push_back(f);
    };
    ASSERT_TRUE(DiffApply(ideCtx, p).isSuccess);
    ASSERT_TRUE(WaitStreams(static_cast<size_t>(++n)));
    EXPECT_EQ(Item(id).status, "APPLIED");
    std::lock_guard lk(fm);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].statusCode, 200);
    if (c.reason.empty()) {
      EXPECT_EQ(finishes[0].reason, "");
    } else {
      EXPECT_NE(finishes[0].reason.find("save file " + path + " " + c.reason), std::string::npos) << finishes[0].reason;
    }
  }
  for (auto& t : editorCalls) t.join();
  link_->editor.Handle("workingSpaceFile/sync", [](const nlohmann::json&) { return nlohmann::json(); });
  service::SetApplyMarkTimingForTest(100, 1000);
}

TEST_F(ToolDiffApplyTest, ASilentModelCancelsTheVersionOnce) {
  service::SetDiffApplyStreamLimitForTest(std::chrono::milliseconds(300));
  SseScript s;
  s.Silence(std::chrono::seconds(20));
  fake_->SetModelStreamFor("agent_chat_ask", s);
  const std::string original = Numbered(100);
  std::string path = tmp_.Write("w/silent.go", original);
  auto p = Params(path, "r6");
  std::string id = Prepare(p);
  std::mutex fm;
  std::vector<definition::DiffApplyGenerateFinish> finishes;
  p.modification = "line 50 changed";
  p.finishFunc = [&](const definition::DiffApplyGenerateFinish& f) {
    std::lock_guard lk(fm);
    finishes.push_back(f);
  };
  ASSERT_TRUE(DiffApply(agentCtx_, p).isSuccess);
  ASSERT_TRUE(WaitStreams(1));
  EXPECT_EQ(Item(id).status, "APPLYING_CANCELLED");
  EXPECT_EQ(Disk(path), original);
  std::lock_guard lk(fm);
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].statusCode, 500);
  EXPECT_EQ(finishes[0].errorCode, "apply_timeout_error");
}

class ApplyAloneTest : public ToolDiffApplyTest {
 protected:
  struct Heard {
    std::mutex mu;
    std::vector<std::string> answers;             // AnswerFunc
    std::vector<definition::DiffApplyGenerateFinish> finishes;
    std::vector<nlohmann::json> clientAnswers, clientFinishes;  // the client methods
  };
  definition::DiffApplyParams Alone(const std::string& path, const std::string& modification, Heard& heard) {
    definition::DiffApplyParams p;
    p.requestId = "ask-1";
    p.requestSetId = "ask-1";
    p.sessionId = "s";
    p.stream = true;
    p.needRecord = true;
    p.needSave = true;
    p.modification = modification;
    p.workingSpaceFile.fileId = path;
    p.needWebSocketMethod = true;
    p.answerMethod = "test/applyAnswer";
    p.finishMethod = "test/applyFinish";
    link_->editor.Handle("test/applyAnswer", [&heard](const nlohmann::json& j) {
      std::lock_guard lk(heard.mu);
      heard.clientAnswers.push_back(j);
      return nlohmann::json();
    });
    link_->editor.Handle("test/applyFinish", [&heard](const nlohmann::json& j) {
      std::lock_guard lk(heard.mu);
      heard.clientFinishes.push_back(j);
      return nlohmann::json();
    });
    p.answerFunc = [&heard](const definition::DiffApplyGenerateAnswer& a) {
      std::lock_guard lk(heard.mu);
      heard.answers.push_back(a.text);
    };
    p.finishFunc = [&heard](const definition::DiffApplyGenerateFinish& f) {
      std::lock_guard lk(heard.mu);
      heard.finishes.push_back(f);
    };
    return p;
  }
};

TEST_F(ApplyAloneTest, ModelAnswerStreamsToTheCallerAndIsSaved) {
  const std::string original = Numbered(100);
  const std::string expected = Numbered(100, 50, 52, "line 50 changed\nline 51 changed\n");
  SseScript s;
  s.Data(Answer(expected.substr(0, 300))).Data(Answer(expected.substr(300))).Data("done", std::string("finish"));
  fake_->SetModelStreamFor("agent_chat_ask", s);
  std::string path = tmp_.Write("w/alone.go", original);
  Heard heard;
  auto p = Alone(path,
                 "// ... existing code ...\nline 50 changed\nline 51 changed\nline 52\n// ... existing code ...", heard);
  auto r = DiffApply(agentCtx_, p);
  ASSERT_TRUE(r.isSuccess) << r.ErrorMsg;
  EXPECT_FALSE(r.isFinish);
  ASSERT_TRUE(WaitStreams(1));
  EXPECT_EQ(Disk(path), expected);
  std::lock_guard lk(heard.mu);
  ASSERT_EQ(heard.finishes.size(), 1u);
  EXPECT_EQ(heard.finishes[0].statusCode, 200);
  EXPECT_EQ(heard.finishes[0].fullContent, expected);
  EXPECT_NE(heard.finishes[0].diffText.find("+line 50 changed"), std::string::npos);
  std::string streamed;
  for (const auto& a : heard.answers) streamed += a;
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(heard.clientAnswers.size(), heard.answers.size());
  ASSERT_EQ(heard.clientFinishes.size(), 1u);
  EXPECT_EQ(heard.clientFinishes[0]["statusCode"], 200);
  // The item's entries went with the finish.
  EXPECT_FALSE(service::GetWorkingSpaceFileIng(r.workingSpaceFileId).second);
  EXPECT_FALSE(service::GetWorkingSpaceFileApplyingContent(r.workingSpaceFileId).second);
  auto body = nlohmann::json::parse(fake_->DecodedBody(fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_ask")[0]));
  EXPECT_EQ(body["parameters"]["max_new_tokens"], 18200);
}

TEST_F(ApplyAloneTest, WithoutAModelRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: missing
    std::string modification;
    bool success;
    std::string result;  // the file afterwards, and fullContent
  };
  const std::vector<Case> cases = {
      {"a blank file takes the modification", std::string("\n"), "a\n// ... existing code ...\nb", true,
       "a\nb"},
      {"a missing file is a new one", std::nullopt, "new text", true, "new text"},
      {"a modification without elision is the file", std::string("old\n"), "whole\nfile", true, "whole\nfile"},
      {"CR LF of the original is kept", std::string("x\r\ny\r\n"), "p\nq", true, "p\r\nq"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = (tmp_.Path() / "w" / ("n" + std::to_string(n++) + ".txt")).string();
    if (c.file) tmp_.Write("w/n" + std::to_string(n - 1) + ".txt", *c.file);
    Heard heard;
    auto r = DiffApply(agentCtx_, Alone(path, c.modification, heard));
    EXPECT_TRUE(r.isSuccess);
    EXPECT_TRUE(r.isFinish);
    EXPECT_EQ(Disk(path), c.result);
    std::lock_guard lk(heard.mu);
    ASSERT_EQ(heard.finishes.size(), 1u);
    EXPECT_EQ(heard.finishes[0].statusCode, 200);
    EXPECT_EQ(heard.finishes[0].fullContent, c.result);
    ASSERT_EQ(heard.answers.size(), 1u);
    EXPECT_EQ(heard.answers[0], c.result);
  }
  EXPECT_TRUE(fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_ask").empty());
}

TEST_F(ApplyAloneTest, AFileThatCannotBeReadFailsTheApply) {
  std::filesystem::create_directories(tmp_.Path() / "w" / "adir");
  Heard heard;
  auto r = DiffApply(agentCtx_, Alone((tmp_.Path() / "w" / "adir").string(), "x", heard));
  EXPECT_FALSE(r.isSuccess);
  EXPECT_EQ(r.errorCode, "get_content_error");
  std::lock_guard lk(heard.mu);
  EXPECT_TRUE(heard.finishes.empty());
}

TEST_F(ApplyAloneTest, FailedStreamsFinishOnceAndLeaveTheFile) {
  const std::string original = Numbered(100);
  struct Case {
    const char* name;
    SseScript script;
    bool shortLimit = false;
  };
  std::vector<Case> cases;
  {
    SseScript s;
    s.Silence(std::chrono::seconds(20));
    cases.push_back({"silent model", s, true});
  }
  {
    SseScript s;
    s.Data(Answer("partial")).Data(FakeRemoteService::Envelope("boom", 500)).Data("done", std::string("finish"));
    cases.push_back({"status error, then finish", s});
  }
  {
    SseScript s;
    s.Data("done", std::string("finish"));
    cases.push_back({"blank answer for a non-empty file", s});
  }
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    service::SetDiffApplyStreamLimitForTest(c.shortLimit ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
    fake_->SetModelStreamFor("agent_chat_ask", c.script);
    std::string path = tmp_.Write("w/fail" + std::to_string(n) + ".go", original);
    Heard heard;
    auto r = DiffApply(agentCtx_, Alone(path, "// ... existing code ...\nline 50 changed\n// ... existing code ...", heard));
    ASSERT_TRUE(r.isSuccess) << r.ErrorMsg;
    ++n;
    ASSERT_TRUE(WaitStreams(static_cast<size_t>(n)));
    EXPECT_EQ(Disk(path), original);
    std::lock_guard lk(heard.mu);
    ASSERT_EQ(heard.finishes.size(), 1u);
    EXPECT_EQ(heard.finishes[0].statusCode, 500);
    EXPECT_EQ(heard.finishes[0].fullContent, "");
    ASSERT_EQ(heard.clientFinishes.size(), 1u);
  }
}

TEST(AgentContentHelpers, TwinsOfTheLocalApply) {
  EXPECT_EQ(checkValidContent("", "orig", "", " "), "orig");
  EXPECT_EQ(checkValidContent("", "orig", "", "mod"), "");
  EXPECT_EQ(checkValidContent("a\\nb\\nc", "orig", "", "mod"), "a\\nb\\nc");
  // Elision lines go as in the local apply; of the deletion markers only the Chinese one is honoured.
  const std::string elided = "a\n  // ... existing code ...\nb\n# ... existing code ...\nc";
  EXPECT_EQ(adjustApplyContent("", "", elided), service::adjustApplyContent("", "", elided));
  EXPECT_EQ(adjustApplyContent("", "", elided).find("existing code"), std::string::npos);
  const std::string marked = "a\n// 删除: old\n// Deleted: kept\nb";
  EXPECT_EQ(adjustApplyContent("", "", marked).find("old"), std::string::npos);
  EXPECT_NE(adjustApplyContent("", "", marked).find("// Deleted: kept"), std::string::npos);
  EXPECT_EQ(service::adjustApplyContent("", "", marked).find("kept"), std::string::npos);
}

}  // namespace
}  // namespace kemor::chat::tools
