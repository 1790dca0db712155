// add_tasks, update_tasks and todo_write built by the tool factory and run in a tool turn against the
// session's task tree in the chat database.
#include <gtest/gtest.h>

#include "chat/agents/tool/plan/plan_tools.h"
#include "chat/agents/tool/tool_turn_runner.h"
#include "extension/plan/task_tree.h"
#include "storage/database/chat_orm.h"

namespace kemor::chat::agents::tool::plan {
namespace {

using tool::testing::ToolCallResult;
namespace store = ::kemor::extension::plan;

class TaskListTools : public tool::testing::ToolTurnRunner {
 protected:
  static std::string Markdown(const std::string& session) {
    auto plan = store::GenerateDetailPlan(session);
    return plan ? plan->MarkdownContent : "<no tree>";
  }
  static int RowsOf(const std::string& session) {
    int n = 0;
    auto s = storage::database::DataSource()->Query("SELECT session_id FROM task_tree WHERE session_id=?", {session},
                                                    [&](const storage::sqlite::Stmt&) -> base::Status {
                                                      ++n;
                                                      return base::Ok();
                                                    });
    EXPECT_TRUE(s.has_value());
    return n;
  }
};

TEST_F(TaskListTools, AddTasksBuildsTheTreeAndAnswersTheWholeList) {
  auto r = One("s1", "add_tasks", R"({"tasks":[{"id":"a","content":"x"},{"id":"b","content":"y","parent_task_id":"a"}]})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  EXPECT_EQ(r.Content,
            "Here are the latest contents of your task list:\n- [PENDING] ID:a CONTENT:x\n-- [PENDING] ID:b CONTENT:y\n");
  EXPECT_EQ(RowsOf("s1"), 1);
  // The typed response is the raw data.
  const auto* raw = std::any_cast<std::shared_ptr<AddTasksResponse>>(&r.RawData);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ((*raw)->Results.size(), 2u);
  EXPECT_EQ((*raw)->Results[1].Action, "added");
  // A later call adds into the stored tree: after a sibling, under a parent, and at root for an unknown parent.
  r = One("s1", "add_tasks",
          R"({"tasks":[{"id":"c","content":"z","parent_task_id":"a","after_task_id":"missing"},)"
          R"({"id":"d","content":"w","after_task_id":"a","status":"IN_PROGRESS"},{"id":"e","content":"v","parent_task_id":"nope"},)"
          R"({"id":"a","content":"again"}]})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  EXPECT_EQ(Markdown("s1"),
            "- [PENDING] ID:a CONTENT:x\n-- [PENDING] ID:b CONTENT:y\n-- [PENDING] ID:c CONTENT:z\n"
            "- [IN_PROGRESS] ID:d CONTENT:w\n- [PENDING] ID:e CONTENT:v\n");
  raw = std::any_cast<std::shared_ptr<AddTasksResponse>>(&r.RawData);
  ASSERT_NE(raw, nullptr);
  EXPECT_FALSE((*raw)->Results[3].Success);
  EXPECT_EQ((*raw)->Results[3].Message, "A task with the same ID already exists. Duplicate tasks cannot be added.");
  EXPECT_EQ(RowsOf("s1"), 1);
}

TEST_F(TaskListTools, RefusalsCarryTheirCodesAndLeaveTheListAlone) {
  ASSERT_EQ(One("s2", "add_tasks", R"({"tasks":[{"id":"k","content":"keep"}]})").Status, "FINISHED");
  ASSERT_TRUE(store::SetPause("s2", true));
  struct Case {
    const char* name;
    std::string session;
    std::string tool;
    std::string args;
    int64_t code;
    std::string message;  // a prefix
  };
  const Case cases[] = {
      {"duplicate ids", "s2", "add_tasks", R"({"tasks":[{"id":"a","content":"x"},{"id":"a","content":"y"},{"id":"a","content":"z"}]})",
       40400, "duplicate task IDs found in request: a"},
      {"empty id", "s2", "add_tasks", R"({"tasks":[{"id":"n","content":"x"},{"id":"","content":"y"}]})", 40400, "task ID is required"},
      {"empty content", "s2", "add_tasks", R"({"tasks":[{"id":"n","content":""}]})", 40400, "task content is required"},
      {"no tasks", "s2", "add_tasks", R"({"tasks":[]})", 40500, "no tasks provided to add"},
      {"no session", "", "add_tasks", R"({"tasks":[{"id":"n","content":"x"}]})", 40500, "no sessionId found in context"},
      {"not json", "s2", "add_tasks", "{tasks", 40400, "parse arguments error: "},
      {"update without id", "s2", "update_tasks", R"({"tasks":[{"status":"COMPLETE"}]})", 40400, "task UUID is required"},
      {"update nothing", "s2", "update_tasks", R"({"tasks":[]})", 40500, "no tasks provided for update"},
      {"no todos", "s2", "todo_write", R"({"merge":true,"todos":[]})", 40400, "no todos provided"},
      {"todo duplicates", "s2", "todo_write", R"({"merge":false,"todos":[{"id":"t","content":"1"},{"id":"t","content":"2"}]})",
       40400, "duplicate todo IDs found in request: t"},
      {"merge needs a change", "s2", "todo_write", R"({"merge":true,"todos":[{"id":"k"}]})", 40400,
       "when update todos, todo status or content is required"},
      {"replace needs content", "s2", "todo_write", R"({"merge":false,"todos":[{"id":"k","status":"PENDING"}]})", 40400,
       "todo content is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = One(c.session, c.tool, c.args);
    EXPECT_EQ(r.Status, "ERROR");
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.ErrorMsg.rfind(c.message, 0), 0u) << r.ErrorMsg;
  }
  EXPECT_EQ(Markdown("s2"), "- [PENDING] ID:k CONTENT:keep\n");
  // The per-item checks ran after the pause was cleared.
  auto tree = store::GetTaskTree("s2");
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree->Pause);
}

TEST_F(TaskListTools, UpdateKeepsAStoredStatusUnlessOneIsGiven) {
  ASSERT_EQ(One("s3", "add_tasks", R"({"tasks":[{"id":"p","content":"parent"},{"id":"c1","content":"one","parent_task_id":"p"},)"
                                   R"({"id":"c2","content":"two","parent_task_id":"p","status":"IN_PROGRESS"}]})")
                .Status,
            "FINISHED");
  // Content only: the status stays IN_PROGRESS.
  auto r = One("s3", "update_tasks", R"({"tasks":[{"id":"c2","content":"two!"},{"id":"ghost","status":"COMPLETE"}]})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  EXPECT_NE(r.Content.find("Task update completed. 1 successful, 1 failed.\n\nUpdate Results:\n✓ Task c2: \n"
                           "✗ Task ghost: Cannot update non-existent task, please add it first\n\nCurrent Task List:\n"),
            std::string::npos)
      << r.Content;
  EXPECT_NE(Markdown("s3").find("-- [IN_PROGRESS] ID:c2 CONTENT:two!\n"), std::string::npos) << Markdown("s3");
  // Finishing both children completes the parent, which the answer names.
  r = One("s3", "update_tasks", R"({"tasks":[{"id":"c1","status":"COMPLETE"},{"id":"c2","status":"CANCELLED"}]})");
  EXPECT_EQ(r.Content.rfind("The following parent task statuses auto-update based on subtask statuses:\np, \n", 0), 0u) << r.Content;
  EXPECT_EQ(Markdown("s3"), "- [COMPLETE] ID:p CONTENT:parent\n-- [COMPLETE] ID:c1 CONTENT:one\n-- [CANCELLED] ID:c2 CONTENT:two!\n");
  EXPECT_TRUE(store::HasAllTasksFinished("s3"));
}

TEST_F(TaskListTools, TodoWriteReplacesOrMerges) {
  ASSERT_EQ(One("s4", "add_tasks", R"({"tasks":[{"id":"old","content":"gone soon"}]})").Status, "FINISHED");
  auto r = One("s4", "todo_write",
               R"({"merge":false,"todos":[{"id":"t3","content":"c","status":"PENDING"},{"id":"t1","content":"a","status":"IN_PROGRESS"},)"
               R"({"id":"t2","content":"b","status":"WEIRD"}]})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  const std::string list = "- [PENDING] ID:t3 CONTENT:c\n- [IN_PROGRESS] ID:t1 CONTENT:a\n- [PENDING] ID:t2 CONTENT:b\n";
  EXPECT_EQ(r.Content, "Todo list updated successfully.\n\nCurrent Todo List:\nHere are the latest contents of your task list:\n" + list);
  // Merging: a new id is not added, a content-only change keeps the status.
  r = One("s4", "todo_write", R"({"merge":true,"todos":[{"id":"t1","content":"a2"},{"id":"new","content":"n","status":"PENDING"}]})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  EXPECT_EQ(Markdown("s4"), "- [PENDING] ID:t3 CONTENT:c\n- [IN_PROGRESS] ID:t1 CONTENT:a2\n- [PENDING] ID:t2 CONTENT:b\n");
  // The unknown status is kept as given.
  auto tree = store::GetTaskTree("s4");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Nodes.at("t2")->Status, "WEIRD");
}

TEST_F(TaskListTools, TaskListCallsOfOneTurnRunInOrder) {
  auto results = Turn("s5", {{"add_tasks", R"({"tasks":[{"id":"a","content":"x"}]})"},
                             {"update_tasks", R"({"tasks":[{"id":"a","status":"COMPLETE"}]})"},
                             {"add_tasks", R"({"tasks":[{"id":"b","content":"y","after_task_id":"a"}]})"}});
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  EXPECT_EQ(Markdown("s5"), "- [COMPLETE] ID:a CONTENT:x\n- [PENDING] ID:b CONTENT:y\n");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::plan
