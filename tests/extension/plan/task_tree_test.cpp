// The session task tree store over a temporary chat database.
#include "extension/plan/task_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "definition/chat_ask_records.h"
#include "storage/database/chat_orm.h"
#include "storage/database/database.h"
#include "support/test_util.h"

namespace kemor::extension::plan {
namespace {

namespace db = storage::database;

RecordToAddOrUpdate Rec(std::string id, std::string parent = "", std::string prev = "", std::string status = "",
                        std::string content = "") {
  if (content.empty()) content = "do " + id;
  return {std::move(id), std::move(parent), std::move(prev), std::move(status), std::move(content)};
}

class TaskTreeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path() / "db");
    ASSERT_TRUE(db::InitDatabaseWithPath((dir_.Path() / "db" / "local.db").string()));
  }
  void TearDown() override { db::Close(); }
  static std::string Md(const std::string& s) {
    auto p = GenerateDetailPlan(s);
    return p ? p->MarkdownContent : "<none>";
  }
  kemor::testing::TempDir dir_{"tree"};
};

TEST_F(TaskTreeStore, ANewTreeTakesSubtasksBeforeTheirParentAndPlacesAfterSiblings) {
  auto out = AddOrUpdateTaskRecords("s", {Rec("c", "p"), Rec("p"), Rec("q"), Rec("d", "p", "missing"), Rec("e", "p", "c"),
                                          Rec("r", "", "p"), Rec("", "p")},
                                    true);
  ASSERT_EQ(out.Results.size(), 7u);
  EXPECT_EQ(out.Results[0].Message, "task ID cannot be empty");  // ahead of the others
  EXPECT_EQ(out.Results[0].Action, "skipped");
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(out.Results[i].Action, "added");
  EXPECT_EQ(Md("s"), "- [PENDING] ID:p CONTENT:do p\n-- [PENDING] ID:c CONTENT:do c\n-- [PENDING] ID:e CONTENT:do e\n"
                     "-- [PENDING] ID:d CONTENT:do d\n- [PENDING] ID:r CONTENT:do r\n- [PENDING] ID:q CONTENT:do q\n");
  auto tree = GetTaskTree("s");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Nodes.at("c")->ParentID, "p");
  EXPECT_EQ(tree->Nodes.at("c")->Parent, tree->Nodes.at("p").get());
}

TEST_F(TaskTreeStore, ParentLoopsEndAtRootLevel) {
  AddOrUpdateTaskRecords("s", {Rec("a", "b"), Rec("b", "a"), Rec("self", "self")}, true);
  auto tree = GetTaskTree("s");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Nodes.size(), 3u);
  // Every node is reachable from the roots exactly once.
  EXPECT_EQ(Md("s"), "- [PENDING] ID:b CONTENT:do b\n-- [PENDING] ID:a CONTENT:do a\n- [PENDING] ID:self CONTENT:do self\n");
}

TEST_F(TaskTreeStore, StoredJsonShapeAndRoundTrip) {
  AddOrUpdateTaskRecords("s", {Rec("a"), Rec("b", "a", "", "IN_PROGRESS", "say \"hi\"")}, true);
  auto row = db::TaskTreeTemplate()->GetTaskTreeBySessionId("s");
  ASSERT_TRUE(row);
  auto j = nlohmann::ordered_json::parse(row->taskTreeJson);
  EXPECT_EQ(j["pause"], false);
  ASSERT_EQ(j["tasks"].size(), 1u);
  const auto& a = j["tasks"][0];
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "parentId", "status", "content", "startTime", "endTime", "relatedMessageIDs", "children"}));
  EXPECT_EQ(a["children"][0]["parentId"], "a");
  EXPECT_GT(a["children"][0]["startTime"].get<int64_t>(), 0);
  EXPECT_EQ(a["children"][0]["content"], "say \"hi\"");
  auto back = TaskTreeFromJson(row->taskTreeJson);
  ASSERT_TRUE(back);
  EXPECT_EQ(TaskTreeToJson(*back), row->taskTreeJson);
  EXPECT_EQ(GenerateDetailPlan("s")->TaskTreeJson, row->taskTreeJson);
}

TEST_F(TaskTreeStore, NoTreeAnswers) {
  EXPECT_FALSE(GetTaskTree("none"));
  EXPECT_TRUE(HasAllTasksFinished("none"));
  EXPECT_FALSE(SetPause("none", true));
  EXPECT_FALSE(GenerateDetailPlan("none"));
  // An unreadable row counts as none and is overwritten by the next change, not duplicated.
  definition::TaskTree bad;
  bad.sessionId = "bad";
  bad.taskTreeJson = "{not json";
  ASSERT_TRUE(db::TaskTreeTemplate()->InsertTaskTree(bad));
  EXPECT_FALSE(GetTaskTree("bad"));
  AddOrUpdateTaskRecords("bad", {Rec("x")}, true);
  EXPECT_EQ(Md("bad"), "- [PENDING] ID:x CONTENT:do x\n");
  // With the database closed nothing is stored and nothing crashes.
  db::Close();
  auto out = AddOrUpdateTaskRecords("closed", {Rec("x")}, true);
  EXPECT_EQ(out.Results.size(), 1u);
  EXPECT_FALSE(GenerateDetailPlan("closed"));
  ASSERT_TRUE(db::InitDatabaseWithPath((dir_.Path() / "db" / "local.db").string()));
}

TEST_F(TaskTreeStore, ReplaceMergeAndPause) {
  AddOrUpdateTaskRecords("s", {Rec("a"), Rec("b")}, true);
  ASSERT_TRUE(SetPause("s", true));
  EXPECT_TRUE(GetTaskTree("s")->Pause);
  auto out = AddOrUpdateTaskRecordsV2("s", {Rec("z"), Rec("y")}, false);
  EXPECT_EQ(Md("s"), "- [PENDING] ID:z CONTENT:do z\n- [PENDING] ID:y CONTENT:do y\n");
  EXPECT_TRUE(GetTaskTree("s")->Pause);
  out = AddOrUpdateTaskRecordsV2("s", {Rec("y", "", "", "COMPLETE", "why"), Rec("n", "z")}, true);
  EXPECT_EQ(out.Results[0].Action, "updated");
  EXPECT_EQ(out.Results[1].Action, "added");
  EXPECT_EQ(Md("s"), "- [PENDING] ID:z CONTENT:do z\n-- [PENDING] ID:n CONTENT:do n\n- [COMPLETE] ID:y CONTENT:why\n");
  EXPECT_FALSE(HasAllTasksFinished("s"));
}

TEST_F(TaskTreeStore, ParentStatusFollowsItsChildren) {
  AddOrUpdateTaskRecords("s", {Rec("p"), Rec("c1", "p"), Rec("c2", "p"), Rec("g", "c1")}, true);
  struct Step {
    std::vector<RecordToAddOrUpdate> update;
    std::vector<std::string> fixed;
    std::string md;
  };
  const Step steps[] = {
      {{Rec("g", "", "", "IN_PROGRESS", "")}, {"c1", "p"},
       "- [IN_PROGRESS] ID:p CONTENT:do p\n-- [IN_PROGRESS] ID:c1 CONTENT:do c1\n--- [IN_PROGRESS] ID:g CONTENT:do g\n"
       "-- [PENDING] ID:c2 CONTENT:do c2\n"},
      {{Rec("g", "", "", "COMPLETE", "")}, {"c1"},
       "- [IN_PROGRESS] ID:p CONTENT:do p\n-- [COMPLETE] ID:c1 CONTENT:do c1\n--- [COMPLETE] ID:g CONTENT:do g\n"
       "-- [PENDING] ID:c2 CONTENT:do c2\n"},
      {{Rec("c2", "", "", "ERROR", "")}, {"p"},
       "- [COMPLETE] ID:p CONTENT:do p\n-- [COMPLETE] ID:c1 CONTENT:do c1\n--- [COMPLETE] ID:g CONTENT:do g\n"
       "-- [ERROR] ID:c2 CONTENT:do c2\n"},
      {{Rec("c2", "", "", "PENDING", "")}, {"p"},
       "- [IN_PROGRESS] ID:p CONTENT:do p\n-- [COMPLETE] ID:c1 CONTENT:do c1\n--- [COMPLETE] ID:g CONTENT:do g\n"
       "-- [PENDING] ID:c2 CONTENT:do c2\n"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    auto out = AddOrUpdateTaskRecords("s", steps[i].update, false);
    EXPECT_EQ(out.FixedIds, steps[i].fixed);
    EXPECT_EQ(Md("s"), steps[i].md);
  }
}

TEST_F(TaskTreeStore, ConcurrentWritersOfOneSessionLoseNothing) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 10; ++i) AddOrUpdateTaskRecords("s", {Rec("t" + std::to_string(t) + "-" + std::to_string(i))}, true);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(GetTaskTree("s")->Nodes.size(), 40u);
}

}  // namespace
}  // namespace kemor::extension::plan
