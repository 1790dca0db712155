// The checks on the coding agent's model answers: abnormal finish, edit_file misuse and repeated answers.
#include "chat/agents/coder/node/llm_checks.h"

#include <gtest/gtest.h>

#include "coder_fixture.h"
#include "compact_fixture.h"

namespace kemor::chat::agents::coder::node {
namespace {

namespace ag = ::kemor::agent_graph::definition;
using testing::Ask;
using testing::Msg;
using testing::StateOf;
using testing::ToolMsg;

ag::MessagePtr FinalAnswer(std::string content, std::string id = "resp_abc123") {
  auto m = Msg(ag::kRoleAssistant, std::move(content));
  m->ResponseMeta.ID = std::move(id);
  m->ResponseMeta.FinishReason = "stop";
  return m;
}

TEST(AbnormalFinish, AnnouncementsWithoutCompletion) {
  struct Case {
    const char* content;
    bool abnormal;
  } cases[] = {
      {"Done.", false},
      {"接下来我会修改测试用例。", true},
      {"Next I'll update the tests.", true},
      {"Next I\u2019ll run the build.", true},
      {"Then I will fix it", true},
      {"One. Two. Three. Four. Then I will go.", false},           // more than three sentences
      {"a\nb\nc\nnext i'll go", false},                            // more than three lines
      {"All Tasks Are Completed. Next I'll clean up.", false},     // completion marker first
      {"任务已完成，接下来我会总结。", false},
      {"  ", false},
      {"llm_return_empty", false},
      {"empty message", false},
  };
  for (const auto& c : cases) {
    auto state = StateOf(Ask("s", "r"), {Msg(ag::kRoleUser, "q"), FinalAnswer(c.content)});
    EXPECT_EQ(isAbnormalLLMFinish(*state), c.abnormal) << c.content;
  }
}

TEST(AbnormalFinish, OnlyFinalResponsesAreJudged) {
  auto noResp = StateOf(Ask("s", "r"), {FinalAnswer("Next I'll go.", "chatcmpl-1")});
  EXPECT_FALSE(isAbnormalLLMFinish(*noResp));
  auto shortId = StateOf(Ask("s", "r"), {FinalAnswer("Next I'll go.", "resp")});
  EXPECT_FALSE(isAbnormalLLMFinish(*shortId));
  auto calling = FinalAnswer("Next I'll go.");
  calling->ToolCalls.push_back({});
  EXPECT_FALSE(isAbnormalLLMFinish(*StateOf(Ask("s", "r"), {calling})));
  EXPECT_FALSE(isAbnormalLLMFinish(*StateOf(Ask("s", "r"), {Msg(ag::kRoleUser, "Next I'll go.")})));
}

ag::MessagePtr Calling(const std::string& id, const std::string& name, const std::string& file) {
  auto m = Msg(ag::kRoleAssistant, "");
  ag::ToolCall c;
  c.ID = id;
  c.Type = "function";
  c.Function.Name = name;
  c.Function.Arguments = ag::Json{{"file_path", file}}.dump();
  m->ToolCalls.push_back(c);
  return m;
}

// A conversation of search_replace results on file a.go, then the edit_file call "e".
std::vector<ag::MessagePtr> EditHistory(const std::vector<std::string>& results) {
  std::vector<ag::MessagePtr> memory{Msg(ag::kRoleUser, "edit a.go")};
  int n = 0;
  for (const auto& r : results) {
    const std::string id = "sr" + std::to_string(++n);
    memory.push_back(Calling(id, "search_replace", "/w/a.go"));
    memory.push_back(ToolMsg(id, "search_replace", r));
  }
  memory.push_back(Calling("e", "edit_file", "/w/a.go"));
  return memory;
}

TEST(EditFileMisuse, RemindsUnlessThreeSearchReplaceFailuresCameFirst) {
  const std::string fail = "no match found";
  const std::string ok = "edit file by search_replace success";
  struct Case {
    std::vector<std::string> results;
    int count;  // -1: no reminder
  } cases[] = {
      {{fail, fail}, 2},
      {{fail, fail, fail}, -1},
      {{fail, fail, fail, ok}, 0},
      {{ok, fail}, 1},
  };
  for (const auto& c : cases) {
    auto memory = EditHistory(c.results);
    auto result = ToolMsg("e", "edit_file", "edited");
    checkEditFileInvalidInvoke({result}, memory, Ask("s", "r").get());
    if (c.count < 0) {
      EXPECT_EQ(result->Content, "edited");
    } else {
      EXPECT_NE(result->Content.find("(current failed count: " + std::to_string(c.count) + ")"), std::string::npos)
          << result->Content;
      EXPECT_NE(result->Content.find("on file /w/a.go will proceed normally"), std::string::npos);
    }
  }
}

TEST(EditFileMisuse, OtherFilesAndToolsAreNotCounted) {
  auto memory = EditHistory({"no match", "no match", "no match"});
  memory.insert(memory.begin() + 1, Calling("x", "search_replace", "/w/b.go"));
  auto result = ToolMsg("e", "edit_file", "edited");
  checkEditFileInvalidInvoke({result}, memory, nullptr);
  EXPECT_EQ(result->Content, "edited");

  auto other = ToolMsg("sr1", "search_replace", "failed");  // only edit_file results are checked
  checkEditFileInvalidInvoke({other}, memory, nullptr);
  EXPECT_EQ(other->Content, "failed");
}

TEST(RepeatedAnswer, HintWhenTheNewestAnswerRepeatsARecentOne) {
  auto assistant = [](std::string c) { return Msg(ag::kRoleAssistant, std::move(c)); };
  const std::string reminder = "\n\n<system-reminder>\nHINT\n</system-reminder>";
  {
    auto last = ToolMsg("c", "read_file", "out");
    checkRepeatMessage({ToolMsg("b", "read_file", "x"), last},
                       {assistant(" Let me look. "), Msg(ag::kRoleUser, "u"), assistant("Let me look.\n")}, nullptr,
                       "HINT");
    EXPECT_EQ(last->Content, "out" + reminder);
  }
  {
    auto last = ToolMsg("c", "read_file", "out");
    checkRepeatMessage({last}, {assistant(""), assistant("  ")}, nullptr, "HINT");
    EXPECT_EQ(last->Content, "out") << "empty answers never repeat";
  }
  {
    // The same text seven answers back is out of reach.
    std::vector<ag::MessagePtr> memory{assistant("same")};
    for (int i = 0; i < 6; ++i) memory.push_back(assistant("other " + std::to_string(i)));
    memory.push_back(assistant("same"));
    auto last = ToolMsg("c", "read_file", "out");
    checkRepeatMessage({last}, memory, nullptr, "HINT");
    EXPECT_EQ(last->Content, "out");
    memory.erase(memory.begin() + 1);  // now six answers back
    checkRepeatMessage({last}, memory, nullptr, "HINT");
    EXPECT_EQ(last->Content, "out" + reminder);
  }
}

TEST(ToolCallArgument, FoundInTheNewestAssistantMessageWithTheCall) {
  std::vector<ag::MessagePtr> memory{Calling("a", "edit_file", "/old"), Calling("a", "search_replace", "/new")};
  auto [name, path, found] = getToolCallArgument(memory, "a", "ignored");
  EXPECT_TRUE(found);
  EXPECT_EQ(name, "search_replace");
  EXPECT_EQ(path, "/new");
  EXPECT_FALSE(std::get<2>(getToolCallArgument(memory, "missing", "")));
}

}  // namespace
}  // namespace kemor::chat::agents::coder::node
