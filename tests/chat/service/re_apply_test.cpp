#include "chat/service/re_apply.h"

#include <gtest/gtest.h>

#include "chat/service/diff_apply_fixture.h"

namespace kemor::chat::service {
namespace {

using testing::Numbered;

class ReApplyTest : public testing::DiffApplyFixture {
 protected:
  void SetUp() override {
    DiffApplyFixture::SetUp();
    SetReApply(ReApply);
  }
  void TearDown() override {
    SetReApply(nullptr);
    DiffApplyFixture::TearDown();
  }
  // An item whose apply runs, as the apply step leaves it.
  definition::WorkingSpaceFile Applying(const std::string& name, const std::string& original,
                                        const std::string& modification) {
    auto [id, path] = NewItem(name, original, modification);
    definition::ApplyStreamContent applying;
    applying.OriginalContent = original;
    SetWorkingSpaceFileApplyingContent(id, applying);
    SetWorkingSpaceFileIng(id, "APPLYING");
    auto item = Item(id);
    EXPECT_TRUE(svc_->Files()->UpdateWorkingSpaceFileStatusAndVersion(id, "APPLYING", item.version));
    item.status = "APPLYING";
    return item;
  }
  definition::DiffApplyParams Params(const definition::WorkingSpaceFile& item, const std::string& original,
                                     std::vector<definition::DiffApplyGenerateFinish>& finishes) {
    definition::DiffApplyParams p;
    p.requestId = "req-1";
    p.chatRecordId = "r1";
    p.sessionId = "s";
    p.stream = true;
    p.originalCode = original;
    p.modification = "line 50 changed";
    p.workingSpaceFile = item;
    p.needSyncWorkingSpaceFile = true;
    p.finishFunc = [&finishes](const definition::DiffApplyGenerateFinish& f) { finishes.push_back(f); };
    return p;
  }
};

TEST_F(ReApplyTest, WithEveryMethodTriedTheFileCompletesWithTheEarlierResult) {
  const std::string original = Numbered(20);
  struct Case {
    const char* name;
    std::vector<std::string> results;
    std::string status, disk;
    int64_t finish;
  };
  const std::vector<Case> cases = {
      {"the first apply's result", {"first result\n"}, "APPLIED", "first result\n", 200},
      {"no result: the original", {}, "APPLIED", original, 200},
      {"a blank result does not empty the file", {""}, "APPLYING_CANCELLED", original, 500},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = Applying("fb" + std::to_string(n++) + ".go", original, "line 5 changed");
    std::vector<definition::DiffApplyGenerateFinish> finishes;
    auto p = Params(item, original, finishes);
    p.reApplyMethods = ",re_apply_method_by_search_replace";
    p.applyResults = c.results;
    auto r = ReApply(agentCtx_, p);
    EXPECT_TRUE(r.isSuccess);
    EXPECT_TRUE(r.isFinish);
    EXPECT_EQ(r.requestId, "req-1");
    EXPECT_EQ(Item(item.id).status, c.status);
    EXPECT_EQ(Disk(item.fileId), c.disk);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].statusCode, c.finish);
  }
  EXPECT_TRUE(fake_->server().RequestsTo("/algo/api/v2/service/pro/sse/agent_chat_generation").empty());
}

TEST_F(ReApplyTest, AReApplyThatCannotStartEndsInItsFallbackAndNoCancel) {
  // The first answer drops lines the change never proposed: the checks fail and the re-apply is asked
  // for without a stream, which it refuses after completing the fallback.
  const std::string original = Numbered(100);
  auto item = Applying("nostream.go", original, "line 50 changed");
  std::string bad;
  for (int i = 0; i < 100; ++i) {
    if (i >= 10 && i < 40) continue;
    bad += i == 50 ? "line 50 changed\n" : "line " + std::to_string(i) + "\n";
  }
  auto [applying, ok] = GetWorkingSpaceFileApplyingContent(item.id);
  ASSERT_TRUE(ok);
  applying.FullContent = bad;
  SetWorkingSpaceFileApplyingContent(item.id, applying);
  std::vector<definition::DiffApplyGenerateFinish> finishes;
  auto p = Params(item, original, finishes);
  p.stream = false;
  definition::DiffApplyMsgFinish msg;
  msg.RequestId = "req-1";
  msg.WorkingSpaceFile = item;
  msg.Reason = "success";
  msg.StatusCode = 200;
  msg.TaskId = "diff_apply";
  diffApplyFinish(agentCtx_, msg, p);
  EXPECT_EQ(Item(item.id).status, "APPLIED");
  EXPECT_EQ(Disk(item.fileId), bad);
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].statusCode, 200);
}

TEST_F(ReApplyTest, TheRequestHasFourMessagesAgainstTheOriginal) {
  const std::string original = Numbered(5);
  auto item = Applying("q.go", original, "x");
  std::vector<definition::DiffApplyGenerateFinish> finishes;
  auto p = Params(item, original, finishes);
  p.textModification = "make line 2 say hello";
  auto ask = buildRemoteApplyBySearchReplaceQuest(p);
  EXPECT_NE(ask.request_id, "req-1");
  EXPECT_EQ(ask.task_id, "diff_apply_search_replace");
  EXPECT_EQ(ask.agent_id, "agent_common");
  EXPECT_EQ(ask.version, "3");
  ASSERT_EQ(ask.messages.size(), 4u);
  const char* roles[] = {"system", "user", "assistant", "user"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ask.messages[i]["role"], roles[i]);
    EXPECT_FALSE(ask.messages[i]["content"].get<std::string>().empty()) << i;
  }
  EXPECT_NE(ask.messages[1]["content"].get<std::string>().find(item.fileId + "\n```\n" + original + "\n```\n"),
            std::string::npos);
  EXPECT_NE(ask.messages[3]["content"].get<std::string>().find("make line 2 say hello"), std::string::npos);
}

}  // namespace
}  // namespace kemor::chat::service
