#include "chat/code_change_apply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "chat/service/diff_apply_fixture.h"

namespace kemor::chat {
namespace {

class CodeChangeApplyTest : public service::testing::DiffApplyFixture {
 protected:
  void SetUp() override {
    DiffApplyFixture::SetUp();
    link_->editor.Handle("chat/codeChange/apply/finish", [this](const nlohmann::json& j) {
      std::lock_guard lk(finishMu_);
      finishes_.push_back(j);
      finishCv_.notify_all();
      return nlohmann::json();
    });
  }
  std::optional<nlohmann::json> WaitFinish() {
    std::unique_lock lk(finishMu_);
    if (!finishCv_.wait_for(lk, std::chrono::seconds(10), [&] { return !finishes_.empty(); })) return std::nullopt;
    return finishes_.front();
  }
  std::mutex finishMu_;
  std::condition_variable finishCv_;
  std::vector<nlohmann::json> finishes_;
};

TEST_F(CodeChangeApplyTest, TheClientHearsTheEndOfEveryApply) {
  struct Case {
    const char* name;
    bool loggedIn;
    std::string file, codeEdit;
    int64_t status;
    std::string applyCode;
  };
  const std::vector<Case> cases = {
      {"a blank file takes the edit", true, "\n", "int x;", 200, "int x;"},
      {"a refused apply still finishes", false, "a\nb\n", "// ... existing code ...\nc", 500, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(finishMu_);
      finishes_.clear();
    }
    if (!c.loggedIn) auth::SetCachedUserInfo(nullptr);
    std::string path = tmp_.Write("w/cc" + std::to_string(n++) + ".go", c.file);
    definition::CodeChangeApplyParams p;
    p.filePath = path;
    p.codeEdit = c.codeEdit;
    p.requestId = "ask-" + std::to_string(n);
    p.sessionId = "s";
    p.applyId = "apply-" + std::to_string(n);
    p.mode = "chat";
    ASSERT_TRUE(ApplyAskCodeChanges(link_->Ctx(), p));
    auto f = WaitFinish();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["statusCode"], c.status);
    EXPECT_EQ((*f)["applyCode"], c.applyCode);
    EXPECT_EQ((*f)["applyId"], p.applyId);
    EXPECT_EQ((*f)["filePath"], path);
    EXPECT_EQ(Disk(path), c.file);  // the chat's apply never writes the file
  }
  definition::CodeChangeApplyParams missing;
  missing.filePath = (tmp_.Path() / "none").string();
  EXPECT_FALSE(ApplyAskCodeChanges(link_->Ctx(), missing));
}

}  // namespace
}  // namespace kemor::chat
