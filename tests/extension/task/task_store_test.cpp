// The team task store over a temporary folder: ids, copies, dependency links, files and concurrent use.
#include "extension/task/task_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_util.h"

namespace kemor::extension::task {
namespace {

class TeamTaskStore : public ::testing::Test {
 protected:
  std::string Folder() const { return (dir_.Path() / "tasks").string(); }
  Task Make(const std::string& subject) { return NewTask("", subject, "about " + subject); }
  kemor::testing::TempDir dir_{"team"};
};

TEST_F(TeamTaskStore, IdsFollowTheLargestNumericId) {
  dir_.Write("tasks/5.json", R"({"id":"5","subject":"five","description":"d","status":"pending","gmtCreate":1,"gmtModified":1})");
  dir_.Write("tasks/x.json", R"({"id":"x","subject":"word","description":"d","status":"pending","gmtCreate":1,"gmtModified":1})");
  dir_.Write("tasks/broken.json", "{oops");
  dir_.Write("tasks/evil.json", R"({"id":"../evil","subject":"s","description":"d","status":"pending"})");
  TaskStore s(Folder());
  EXPECT_EQ(s.GetTaskListResponse().TotalCount, 2);
  auto t = Make("next");
  auto created = s.CreateTaskAutoID(&t);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->ID, "6");
  EXPECT_EQ(created->Status, "pending");
  EXPECT_FALSE(s.CreateTaskAutoID(nullptr));
  // Sorted by numeric id, a word counting 0.
  auto list = s.GetTaskListResponse();
  ASSERT_EQ(list.Tasks.size(), 3u);
  EXPECT_EQ(list.Tasks[0].ID, "x");
  EXPECT_EQ(list.Tasks[1].ID, "5");
  EXPECT_EQ(list.Tasks[2].ID, "6");
  EXPECT_EQ(list.PendingCount, 3);
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/6.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "evil.json"));
}

TEST_F(TeamTaskStore, CopiesAreIndependentAndUpdatesKeepTheCreationTime) {
  TaskStore s(Folder());
  auto t = Make("a");
  t.Metadata["k"] = "v";
  auto created = *s.CreateTaskAutoID(&t);
  auto copy = *s.GetTask("1");
  copy.Metadata["k"] = "changed";
  copy.Blocks.push_back("9");
  EXPECT_EQ(s.GetTask("1")->Metadata.at("k"), "v");
  EXPECT_TRUE(s.GetTask("1")->Blocks.empty());
  copy.GmtCreate = 42;
  copy.Subject = "b";
  ASSERT_TRUE(s.UpdateTask(&copy));
  EXPECT_EQ(s.GetTask("1")->GmtCreate, created.GmtCreate);
  EXPECT_EQ(s.GetTask("1")->Subject, "b");
  struct Case {
    const char* name;
    const Task* task;
    std::string error;
  };
  Task noId = copy, unknown = copy;
  noId.ID = "";
  unknown.ID = "77";
  for (const Case& c : {Case{"nil", nullptr, "task cannot be nil"}, Case{"no id", &noId, "task ID cannot be empty"},
                        Case{"unknown", &unknown, "task with ID 77 not found"}}) {
    SCOPED_TRACE(c.name);
    auto r = s.UpdateTask(c.task);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().String(), c.error);
  }
  EXPECT_EQ(s.GetTask("77").error().String(), "task with ID 77 not found");
}

TEST_F(TeamTaskStore, DependencyLinksBothWaysAndRelease) {
  TaskStore s(Folder());
  for (const char* n : {"a", "b", "c"}) {
    auto t = Make(n);
    ASSERT_TRUE(s.CreateTaskAutoID(&t));
  }
  ASSERT_TRUE(s.AddBlocks("1", {"2", "3", "99", "1", "2"}));
  ASSERT_TRUE(s.AddBlockedBy("3", {"2"}));
  EXPECT_EQ(s.GetTask("1")->Blocks, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(s.GetTask("3")->BlockedBy, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(s.GetTask("2")->Blocks, (std::vector<std::string>{"3"}));
  EXPECT_FALSE(s.AddBlocks("99", {"1"}));
  ASSERT_EQ(s.GetBlockingTasks("3").size(), 2u);
  EXPECT_EQ(s.GetBlockedTasks("1")[1].ID, "3");
  EXPECT_TRUE(s.GetBlockedTasks("99").empty());
  // Releasing 1 frees 2 only; 3 still waits for 2. A second release frees nothing.
  EXPECT_EQ(s.UpdateDependenciesOnComplete("1"), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(s.UpdateDependenciesOnComplete("1").empty());
  EXPECT_EQ(s.UpdateDependenciesOnComplete("2"), (std::vector<std::string>{"3"}));
  // The files hold the links.
  TaskStore reloaded(Folder());
  EXPECT_EQ(reloaded.GetTask("1")->Blocks, (std::vector<std::string>{"2", "3"}));
  EXPECT_TRUE(reloaded.GetTask("3")->BlockedBy.empty());
}

TEST_F(TeamTaskStore, ChangesUnderTheWriteLockAreNotLost) {
  TaskStore s(Folder());
  auto t = Make("counter");
  t.Metadata["n"] = 0;
  ASSERT_TRUE(s.CreateTaskAutoID(&t));
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        ASSERT_TRUE(s.UpdateTaskWith("1", [](Task& x) {
          x.Metadata["n"] = x.Metadata["n"].get<int>() + 1;
          return base::Ok();
        }));
        auto more = Make("more");
        ASSERT_TRUE(s.CreateTaskAutoID(&more));
        (void)s.GetTaskListResponse();
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(s.GetTask("1")->Metadata.at("n"), 100);
  EXPECT_EQ(s.GetTaskListResponse().TotalCount, 101);
  EXPECT_EQ(TaskStore(Folder()).GetTaskListResponse().TotalCount, 101);
  // A refused change stores nothing.
  auto r = s.UpdateTaskWith("1", [](Task& x) {
    x.Subject = "changed";
    return base::Status(base::Fail("no"));
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(s.GetTask("1")->Subject, "counter");
}

TEST(TeamTaskStoreRegistry, SessionIdsThatNameFolders) {
  struct Case {
    const char* id;
    bool ok;
  };
  for (const Case& c : {Case{"sess-1", true}, Case{"a.b", true}, Case{"", false}, Case{".", false}, Case{"..", false},
                        Case{"a/b", false}, Case{"a\\b", false}, Case{"x..y", false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsSafeFolderName(c.id), c.ok);
    EXPECT_EQ(GetTaskStore(c.id).has_value(), c.ok);
  }
  EXPECT_EQ(IsSafeFolderName(std::string("a\0b", 3)), false);
  auto a = GetTaskStore("same"), b = GetTaskStore("same");
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(std::filesystem::path((*a)->Folder()).filename(), "tasks");
  EXPECT_EQ(std::filesystem::path((*a)->Folder()).parent_path().filename(), "same");
  DropTaskStores();
}

}  // namespace
}  // namespace kemor::extension::task
