// The coding agent's hook events against a scripted hook manager: prompt submission, stop, and the
// transcript lines that are written only when the project has hooks.
#include "chat/agents/support/tool_hooks.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "definition/records.h"

namespace kemor::chat::agents::support {
namespace {

namespace hook = ::kemor::extension::hook;

class ScriptedManager : public hook::HookService, public hook::HookManager, public hook::TranscriptWriter,
                        public std::enable_shared_from_this<ScriptedManager> {
 public:
  bool any = true;
  std::set<std::string> events;
  std::shared_ptr<hook::HookOutput> answer;
  std::vector<std::string> lines;
  std::vector<std::string> dispatched;

  std::shared_ptr<hook::HookManager> GetOrCreateManager(const std::string& f) override {
    return f.empty() ? nullptr : shared_from_this();
  }
  bool HasAnyHooks() const override { return any; }
  bool HasHooks(const std::string& e) const override { return events.contains(e); }
  base::Result<std::shared_ptr<hook::HookOutput>> Dispatch(const base::Context&, hook::HookInput& in) override {
    dispatched.push_back(hook::HookInputToJson(in).dump());
    return answer;
  }
  std::shared_ptr<hook::TranscriptWriter> GetOrInitTranscriptManager(const std::string&) override {
    return shared_from_this();
  }
  base::Status AppendToolUse(const std::string&, const hook::HookJson&, const std::string&) override { return base::Ok(); }
  base::Status AppendToolResult(const std::string&, const std::string&, bool) override { return base::Ok(); }
  base::Status AppendAssistantText(const std::string& t) override { return Line("text:" + t); }
  base::Status AppendAssistantThinking(const std::string& t) override { return Line("thinking:" + t); }
  base::Status AppendUserMessage(const std::string& t) override { return Line("user:" + t); }

 private:
  base::Status Line(std::string s) {
    lines.push_back(std::move(s));
    return base::Ok();
  }
};

class AgentHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    hook::SetHookService(m_);
    hook::SetHookExtraParamsEnabled(false);
  }
  void TearDown() override {
    hook::SetHookService(nullptr);
    hook::SetHookEnabled(true);
    hook::SetHookExtraParamsEnabled(true);
  }
  static base::Context Ctx() {
    definition::WorkspaceInfo w;
    w.WorkspaceFolders.push_back({"file:///proj", "p"});
    return base::WithValue(base::Background(), definition::kContextKeyWorkspace, w);
  }
  std::shared_ptr<ScriptedManager> m_ = std::make_shared<ScriptedManager>();
};

TEST_F(AgentHooks, UserPromptSubmit) {
  m_->events = {hook::kEventUserPromptSubmit};
  m_->answer = std::make_shared<hook::HookOutput>();
  m_->answer->Parsed = std::make_shared<hook::HookSpecificOutput>();
  m_->answer->Parsed->AdditionalContext = "more";
  auto a = DispatchUserPromptSubmitHook(Ctx(), "s", "/proj", "hello");
  EXPECT_FALSE(a.blocked);
  EXPECT_EQ(a.additionalContext, "more");
  ASSERT_EQ(m_->dispatched.size(), 1u);
  EXPECT_EQ(m_->dispatched[0], R"({"session_id":"s","transcript_path":"","cwd":"/proj","hook_event_name":"UserPromptSubmit","prompt":"hello"})");

  m_->answer = std::make_shared<hook::HookOutput>();
  m_->answer->ExitCode = 2;
  a = DispatchUserPromptSubmitHook(Ctx(), "s", "/proj", "hello");
  EXPECT_TRUE(a.blocked);
  EXPECT_EQ(a.reason, "Hook blocked the operation");

  m_->events.clear();
  EXPECT_FALSE(DispatchUserPromptSubmitHook(Ctx(), "s", "/proj", "hello").blocked);
  EXPECT_EQ(m_->dispatched.size(), 2u);
}

TEST_F(AgentHooks, StopFeedback) {
  m_->events = {hook::kEventStop};
  m_->answer = std::make_shared<hook::HookOutput>();
  m_->answer->Parsed = std::make_shared<hook::HookSpecificOutput>();
  m_->answer->Parsed->Decision = "block";
  m_->answer->Parsed->Reason = "tests fail";
  auto [blocked, feedback] = DispatchStopHook(Ctx(), "s", "/proj", "done", false);
  EXPECT_TRUE(blocked);
  EXPECT_EQ(feedback, "Stop hook feedback:\ntests fail");
  m_->answer->Parsed->Decision = "";
  EXPECT_FALSE(DispatchStopHook(Ctx(), "s", "/proj", "done", true).first);
}

TEST_F(AgentHooks, TranscriptOnlyWithHooks) {
  RecordUserMessage(Ctx(), "s", "hi");
  RecordAssistantThinking(Ctx(), "s", "hmm");
  RecordAssistantText(Ctx(), "", "no session");
  RecordAssistantText(Ctx(), "s", "");
  EXPECT_EQ(m_->lines, (std::vector<std::string>{"user:hi", "thinking:hmm"}));
  m_->any = false;
  RecordAssistantText(Ctx(), "s", "unseen");
  m_->any = true;
  hook::SetHookEnabled(false);
  RecordAssistantText(Ctx(), "s", "unseen");
  EXPECT_EQ(m_->lines.size(), 2u);
}

TEST(HookTime, WholeSecondsWithOffset) {
  const auto t = std::chrono::system_clock::from_time_t(1700000000);
  EXPECT_TRUE(std::regex_match(HookTime(t), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << HookTime(t);
}

}  // namespace
}  // namespace kemor::chat::agents::support
