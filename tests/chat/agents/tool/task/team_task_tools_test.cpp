// TaskCreate, TaskGet, TaskList and TaskUpdate built by the tool factory and run in tool turns against the
// session's team task files under <home>/.kemor/cache/experts/<session>/tasks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "chat/agents/tool/task/task_tools.h"
#include "chat/agents/tool/tool_turn_runner.h"
#include "extension/task/task_store.h"
#include "support/test_util.h"

namespace kemor::chat::agents::tool::task {
namespace {

namespace team = ::kemor::extension::task;
using Json = nlohmann::ordered_json;

class TeamTaskTools : public tool::testing::ToolTurnRunner {
 protected:
  std::string Create(const std::string& session, const std::string& subject) {
    auto r = One(session, "TaskCreate", Json{{"subject", subject}, {"description", "do " + subject}}.dump());
    EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
    const auto* raw = std::any_cast<std::shared_ptr<TaskCreateResponse>>(&r.RawData);
    return raw ? (*raw)->Task_.ID : "";
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(TeamTaskTools, CompletingABlockerUnblocksItsDependantAndSurvivesARestart) {
  EXPECT_EQ(Create("sess-a", "Write parser"), "1");
  EXPECT_EQ(Create("sess-a", "Test parser"), "2");
  auto r = One("sess-a", "TaskUpdate", R"({"taskId":"2","addBlockedBy":["1"]})");
  EXPECT_EQ(r.Status, "FINISHED") << r.ErrorMsg;
  EXPECT_EQ(r.Content, "Updated task #2: blockedBy\n\nTask #2: Test parser\nStatus: pending\nBlocked by: 1\n");
  r = One("sess-a", "TaskList", "{}");
  EXPECT_EQ(r.Content,
            "Task List (2 total, 2 pending, 0 complete):\n\n#1 [pending] Write parser\n#2 [pending] Test parser [blocked by #1]\n"
            "\n1 task(s) available to claim (pending, no owner, not blocked):\n  - #1: Write parser\n");
  r = One("sess-a", "TaskUpdate", R"({"taskId":"1","status":"completed"})");
  EXPECT_EQ(r.Content, "Updated task #1: status\n\nTask #1: Write parser\nStatus: completed\n\nNewly unblocked tasks: 2\n");
  // Completing again releases nothing more.
  r = One("sess-a", "TaskUpdate", R"({"taskId":"1","status":"completed"})");
  EXPECT_EQ(r.Content.find("Newly unblocked"), std::string::npos) << r.Content;

  // Task 2's file: two-space indentation, no empty blockedBy.
  const std::string file = ReadFile(TaskFile("sess-a", "2"));
  EXPECT_EQ(file.rfind("{\n  \"id\": \"2\",\n  \"subject\": \"Test parser\",", 0), 0u) << file;
  EXPECT_EQ(file.find("blockedBy"), std::string::npos) << file;
  auto j = Json::parse(file);
  EXPECT_FALSE(j.contains("blocks"));
  EXPECT_FALSE(j.contains("owner"));
  // A restart reads the files again.
  team::DropTaskStores();
  r = One("sess-a", "TaskGet", R"({"taskId":"1"})");
  EXPECT_EQ(r.Content, "Task #1: Write parser\nStatus: completed\nDescription: do Write parser\n\nBlocks: #2\n"
                       "Blocked tasks details:\n  - #2 [pending]: Test parser\n");
  EXPECT_EQ(Create("sess-a", "Ship"), "3");
}

TEST_F(TeamTaskTools, UpdateFieldsMetadataAndStatusRules) {
  Create("sess-b", "Alpha");
  auto r = One("sess-b", "TaskUpdate",
               R"({"taskId":"1","subject":"Alpha2","owner":"dev","status":"in_progress","metadata":{"k":1,"gone":null}})");
  EXPECT_EQ(r.Content.rfind("Updated task #1: subject, owner, status, metadata\n", 0), 0u) << r.Content;
  auto stored = (*team::GetTaskStore("sess-b"))->GetTask("1");
  ASSERT_TRUE(stored);
  const auto started = stored->Metadata.at("startTime");
  EXPECT_EQ(stored->Metadata.at("k"), 1);
  EXPECT_FALSE(stored->Metadata.contains("gone"));
  // in_progress again keeps the first start time; null deletes a key.
  r = One("sess-b", "TaskUpdate", R"({"taskId":"1","status":"in_progress","metadata":{"k":null}})");
  stored = (*team::GetTaskStore("sess-b"))->GetTask("1");
  EXPECT_EQ(stored->Metadata.at("startTime"), started);
  EXPECT_FALSE(stored->Metadata.contains("k"));
  // Only a taskId: still written, with no changed fields named.
  r = One("sess-b", "TaskUpdate", R"({"taskId":"1"})");
  EXPECT_EQ(r.Content.rfind("Updated task #1: \n", 0), 0u) << r.Content;
  // An invalid status changes nothing, not even the subject of the same call.
  r = One("sess-b", "TaskUpdate", R"({"taskId":"1","subject":"Nope","status":"done"})");
  EXPECT_EQ(r.ErrorCode, 40400);
  EXPECT_EQ(r.ErrorMsg, "invalid status: done");
  EXPECT_EQ((*team::GetTaskStore("sess-b"))->GetTask("1")->Subject, "Alpha2");
}

TEST_F(TeamTaskTools, RefusalsAndTheirCodes) {
  Create("sess-c", "One");
  struct Case {
    const char* name;
    std::string session;
    std::string tool;
    std::string args;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {"no subject", "sess-c", "TaskCreate", R"({"description":"d"})", 40400, "subject is required"},
      {"no description", "sess-c", "TaskCreate", R"({"subject":"s"})", 40400, "description is required"},
      {"get without id", "sess-c", "TaskGet", "{}", 40400, "taskId is required"},
      {"get unknown", "sess-c", "TaskGet", R"({"taskId":"9"})", 40400, "task not found: 9"},
      {"update unknown", "sess-c", "TaskUpdate", R"({"taskId":"9","status":"completed"})", 40400, "task not found: 9"},
      {"no session", "", "TaskList", "{}", 40500, "no sessionId found in context"},
      {"session names a parent folder", "..", "TaskCreate", R"({"subject":"s","description":"d"})", 40400, "invalid session id: .."},
      {"session with a separator", "a/b", "TaskList", "{}", 40400, "invalid session id: a/b"},
      {"not json", "sess-c", "TaskCreate", "{subject", 40400, "parse arguments error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = One(c.session, c.tool, c.args);
    EXPECT_EQ(r.Status, "ERROR");
    EXPECT_EQ(r.ErrorCode, c.code);
    EXPECT_EQ(r.ErrorMsg.rfind(c.message, 0), 0u) << r.ErrorMsg;
  }
  EXPECT_FALSE(std::filesystem::exists(home_.Path() / ".kemor" / "cache" / "experts" / "a"));
  EXPECT_EQ(One("sess-empty", "TaskList", "{}").Content, "No tasks in the task list.\n");
}

TEST_F(TeamTaskTools, AFailedWriteFailsTheCallAndKeepsTheStoredTask) {
  Create("sess-d", "Keep");
  // The tasks folder becomes a file: nothing can be written there any more.
  const auto folder = std::filesystem::path(TaskFile("sess-d", "1")).parent_path();
  std::filesystem::remove_all(folder);
  { std::ofstream(folder.string()) << "x"; }
  auto r = One("sess-d", "TaskUpdate", R"({"taskId":"1","subject":"Lost"})");
  EXPECT_EQ(r.ErrorCode, 40500);
  EXPECT_EQ(r.ErrorMsg.rfind("failed to update task: ", 0), 0u) << r.ErrorMsg;
  EXPECT_EQ((*team::GetTaskStore("sess-d"))->GetTask("1")->Subject, "Keep");
  r = One("sess-d", "TaskCreate", R"({"subject":"s","description":"d"})");
  EXPECT_EQ(r.ErrorCode, 40500);
  EXPECT_EQ(r.ErrorMsg.rfind("failed to create task: ", 0), 0u) << r.ErrorMsg;
  EXPECT_EQ((*team::GetTaskStore("sess-d"))->GetTaskListResponse().TotalCount, 1);
}

TEST_F(TeamTaskTools, ConfiguredSessionAndOwnerResolvers) {
  TaskUpdateConfig cfg;
  cfg.SessionId = "leader";
  cfg.ToolCallIdResolverFn = [](const std::string& s, const std::string& owner) { return s + ":" + owner + ":call"; };
  cfg.AgentInfoResolverFn = [](const std::string&, const std::string& owner) { return std::make_pair(owner + "-name", std::string()); };
  auto created = (*NewTaskCreateTool({"leader"}))->Invoke(base::Background(), std::make_shared<kit::ToolInput>(kit::ToolInput{
                                                                                  R"({"subject":"s","description":"d"})", {}}));
  ASSERT_TRUE(created.ok());
  // No session in the context: the configured one serves.
  auto updater = *NewTaskUpdateTool(cfg);
  auto r = updater->Invoke(base::Background(), std::make_shared<kit::ToolInput>(kit::ToolInput{R"({"taskId":"1","owner":"qa"})", {}}));
  ASSERT_TRUE(r.ok()) << r.Err->String();
  EXPECT_EQ(r.Output->Content.rfind("Updated task #1: owner, tool_call_id\n", 0), 0u) << r.Output->Content;
  auto t = (*team::GetTaskStore("leader"))->GetTask("1");
  EXPECT_EQ(t->Owner, "qa");
  EXPECT_EQ(t->Metadata.at("tool_call_id"), "leader:qa:call");
  EXPECT_EQ(t->Metadata.at("agentName"), "qa-name");
  EXPECT_FALSE(t->Metadata.contains("agentRole"));
  // Owned tasks are listed but not offered.
  auto list = (*NewTaskListTool({"leader"}))->Invoke(base::Background(), std::make_shared<kit::ToolInput>(kit::ToolInput{"{}", {}}));
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.Output->Content, "Task List (1 total, 1 pending, 0 complete):\n\n#1 [pending] s (owner: qa)\n");
}

}  // namespace
}  // namespace kemor::chat::agents::tool::task
