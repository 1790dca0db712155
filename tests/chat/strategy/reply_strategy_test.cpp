// Follow-up actions of a session's answer, by the chat task of its first record or the agent's finish.
#include "chat/strategy/reply_strategy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/task/chat_tasks.h"

namespace kemor::chat::strategy {
namespace {

definition::ChatRecord Record(const std::string& chatTask, const std::string& question, const std::string& answer,
                              const std::string& codeLanguage = "") {
  definition::ChatRecord r;
  r.chatTask = chatTask;
  r.question = question;
  r.answer = answer;
  r.codeLanguage = codeLanguage;
  r.sessionType = "chat";
  return r;
}

definition::ChatRecord AgentRecord(const std::string& errorResult) {
  definition::ChatRecord r = Record("FREE_INPUT", "fix the bug", "done");
  r.sessionType = "assistant";
  r.intentionType = "common_agent";
  r.errorResult = errorResult;
  return r;
}

std::vector<std::string> Prompts(const DisplayTasks& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.prompt);
  return out;
}

std::vector<std::string> P(std::initializer_list<definition::DisplayTask> tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.prompt);
  return out;
}

TEST(ReplyStrategies, FollowUpActionsBySession) {
  using namespace task;
  struct Case {
    std::string name;
    std::vector<definition::ChatRecord> records;
    std::vector<std::string> want;
  };
  const std::string zh = "这段代码读取文件。";
  const std::string en = "This code reads a file.";
  for (const Case& c : {
           Case{"no records", {}, {}},
           Case{"explain code answered in Chinese", {Record("EXPLAIN_CODE", "explain", zh)},
                P({USE_ENGLISH_TASK, CONCISE_TASK, DETAIL_TASK})},
           Case{"explain code answered in English", {Record("EXPLAIN_CODE", "explain", en)},
                P({USE_CHINESE_TASK, CONCISE_TASK, DETAIL_TASK})},
           Case{"concise already asked", {Record("EXPLAIN_CODE", "x 请更简单地回答，只用几句话，不要太详细", en)},
                P({USE_CHINESE_TASK, DETAIL_TASK})},
           Case{"empty question: language switch only", {Record("EXPLAIN_CODE", "", zh)}, P({USE_ENGLISH_TASK})},
           Case{"empty answer: no language switch", {Record("SEARCH_TITLE_ASK", "q", "")}, P({CONCISE_TASK, DETAIL_TASK})},
           Case{"second turn offers nothing",
                {Record("EXPLAIN_CODE", "explain", zh), Record("REPLY_TASK", "请详细和具体地再次回答", zh)},
                {}},
           Case{"document translation", {Record("DOCUMENT_TRANSLATE", "translate", en)},
                P({USE_CHINESE_TASK, SUMMARY_ANSWER_TASK})},
           Case{"optimise code", {Record("OPTIMIZE_CODE", "optimise", zh)}, P({USE_ENGLISH_TASK})},
           Case{"code problem", {Record("CODE_PROBLEM_SOLVE", "why", en)}, P({USE_CHINESE_TASK})},
           Case{"description to code", {Record("DESCRIPTION_GENERATE_CODE", "write a parser", en)},
                P({EXPLAIN_CODE_TASK, GENERATE_TESTCASE_TASK})},
           Case{"comments", {Record("CODE_GENERATE_COMMENT", "comment", en)}, {}},
           Case{"free input has no strategy", {Record("FREE_INPUT", "hi", en)}, {}},
           Case{"test cases in Java", {Record("GENERATE_TESTCASE", "tests", en, "JaVa")},
                P({USE_MOCKITO_TASK, USE_SPRING_TEST_TASK, EXPLAIN_CODE_TASK})},
           Case{"test cases in Python", {Record("GENERATE_TESTCASE", "tests", en, "python")},
                P({USE_UNITTEST_TEST_TASK, USE_PYTEST_TEST_TASK, EXPLAIN_CODE_TASK})},
           Case{"test cases in Go", {Record("GENERATE_TESTCASE", "tests", en, "go")}, P({EXPLAIN_CODE_TASK})},
           Case{"test cases with Mockito asked", {Record("GENERATE_TESTCASE", "使用Mockito生成单元测试", en, "java")},
                P({USE_SPRING_TEST_TASK, EXPLAIN_CODE_TASK})},
           Case{"terminal command, first turn", {Record("TERMINAL_COMMAND_GENERATION", "list files", "ls -la")},
                P({EXPLAIN_COMMAND_TASK})},
           Case{"terminal command at a later turn",
                {Record("EXPLAIN_CODE", "explain", zh), Record("TERMINAL_COMMAND_GENERATION", "list files", "ls")},
                P({EXPLAIN_COMMAND_TASK})},
           Case{"agent timed out at the model", {AgentRecord(R"({"finishCode":80408,"reason":"timeout"})")},
                P({ContinueTask(), RetryAfterTimeoutTask()})},
           Case{"agent turn time-out", {AgentRecord(R"({"finishCode":408})")}, P({ContinueTask()})},
           Case{"agent tool-call limit", {AgentRecord(R"({"finishCode":40429})")}, P({ContinueTask()})},
           Case{"agent failed otherwise", {AgentRecord(R"({"finishCode":500})")}, P({REGENERATE_TASK})},
           Case{"agent error that is no JSON", {AgentRecord("boom")}, P({REGENERATE_TASK})},
           Case{"agent ended normally", {AgentRecord("")}, {}},
           Case{"agent at a later turn", {Record("EXPLAIN_CODE", "e", zh), AgentRecord(R"({"finishCode":408})")},
                P({ContinueTask()})},
       }) {
    EXPECT_EQ(Prompts(GetReplyTasks("s1", c.records)), c.want) << c.name;
  }
}

TEST(ReplyStrategies, DisplayTaskRecords) {
  const auto tasks = GetReplyTasks("s1", {Record("EXPLAIN_CODE", "explain", "答案")});
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].displayText, "English");
  EXPECT_EQ(tasks[1].displayText, "更精简");
  EXPECT_EQ(tasks[1].displayEnText, "In High Level");
  EXPECT_EQ(tasks[1].chatTask, "REPLY_TASK");
  EXPECT_EQ(task::REGENERATE_TASK.chatTask, "RETRY_TASK");
  EXPECT_EQ(task::ContinueTask().chatTask, "CONTINUE_TASK");
  EXPECT_EQ(task::RetryAfterTimeoutTask().displayText, "重试");
}

TEST(ReplyStrategies, Registry) {
  for (const char* name : {"GENERATE_TESTCASE", "CODE_GENERATE_COMMENT", "EXPLAIN_CODE", "DESCRIPTION_GENERATE_CODE",
                           "DOCUMENT_TRANSLATE", "SEARCH_TITLE_ASK", "OPTIMIZE_CODE", "CODE_PROBLEM_SOLVE",
                           "COMMON_AGENT_TASK"}) {
    EXPECT_NE(StrategyFor(name), nullptr) << name;
  }
  for (const char* name : {"FREE_INPUT", "TERMINAL_EXPLAIN_FIX", "REPLY_TASK", ""}) EXPECT_EQ(StrategyFor(name), nullptr) << name;
}

}  // namespace
}  // namespace kemor::chat::strategy
