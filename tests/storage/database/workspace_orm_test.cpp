#include "storage/database/workspace_orm.h"

#include "db_fixture.h"
#include "storage/sqlite/sqlite.h"

namespace kemor::storage::database {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WorkspaceOrm : public dbtest::OpenDb {
 protected:
  void TearDown() override {
    base::SetClock(nullptr);
    OpenDb::TearDown();
  }
  static WorkingSpaceFile File(std::string id, std::string local, std::string version, int64_t at) {
    WorkingSpaceFile f;
    f.id = std::move(id);
    f.sessionId = "s";
    f.snapshotId = "snap";
    f.fileId = "/a.go";
    f.localId = std::move(local);
    f.version = std::move(version);
    f.status = "NEW";
    f.gmtCreate = at;
    return f;
  }
};

TEST_F(WorkspaceOrm, EmptyLocalIdIsSeenOnlyByItemId) {
  auto files = ChatWorkingSpaceFileTemplate();
  ASSERT_TRUE(files->InsertWorkingSpaceFile(File("hidden", "", "1", 1)));
  ASSERT_TRUE(files->InsertWorkingSpaceFile(File("b", "L", "2", 3)));
  ASSERT_TRUE(files->InsertWorkingSpaceFile(File("a", "L", "1", 2)));
  EXPECT_TRUE(files->GetWorkingSpaceFile("hidden"));
  EXPECT_EQ(files->BatchGetWorkingSpaceFiles({"hidden", "a"})->size(), 2u);
  std::vector<std::string> ids;
  auto listed = files->ListWorkingSpaceFileBySession("s");
  for (const auto& f : *listed) ids.push_back(f.id);
  EXPECT_THAT(ids, ElementsAre("a", "b"));
  EXPECT_EQ(files->ListWorkingSpaceFileByFileId("s", "/a.go")->size(), 2u);
  EXPECT_TRUE(files->GetWorkingSpaceFileByVersion("s", "/a.go", "1")->id == "a");
  EXPECT_TRUE(files->GetWorkingSpaceFileByVersion("s", "/a.go", "9").error().Is(sqlite::ErrNoRows));
  EXPECT_THAT(*files->BatchGetWorkingSpaceFiles({}), IsEmpty());
  EXPECT_TRUE(files->BatchDeleteWorkingSpaceFiles({}));
  ASSERT_TRUE(files->BatchDeleteWorkingSpaceFiles({"a", "hidden"}));
  EXPECT_EQ(Raw("SELECT item_id FROM chat_working_space_file"), std::vector<std::string>{"b"});
}

TEST_F(WorkspaceOrm, StatusUpdateWithoutVersionKeepsVersion) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  auto files = ChatWorkingSpaceFileTemplate();
  ASSERT_TRUE(files->InsertWorkingSpaceFile(File("a", "L", "1", 1)));
  struct Case {
    const char* status;
    const char* version;
    const char* want_version;
  };
  for (const Case& c : {Case{"ACCEPTED", "", "1"}, Case{"APPLIED", "3", "3"}}) {
    SCOPED_TRACE(c.status);
    fake->Advance(std::chrono::seconds(1));
    ASSERT_TRUE(files->UpdateWorkingSpaceFileStatusAndVersion("a", c.status, c.version));
    auto f = files->GetWorkingSpaceFile("a");
    EXPECT_EQ(f->status, c.status);
    EXPECT_EQ(f->version, c.want_version);
    EXPECT_EQ(f->gmtModified, base::UnixMillis(fake->Now()));
  }
  ASSERT_TRUE(files->UpdateWorkingSpaceFileExtra("a", "{\"k\":1}"));
  EXPECT_EQ(files->GetWorkingSpaceFile("a")->extra, "{\"k\":1}");
}

TEST_F(WorkspaceOrm, SnapshotsKeepInsertOrderWithinAMillisecondAndUpdateMovesModified) {
  auto fake = std::make_shared<base::FakeClock>();
  base::SetClock(fake);
  auto snaps = ChatSnapshotTemplate();
  for (const std::string id : {"x", "y", "z"}) ASSERT_TRUE(snaps->InsertSnapshot(Snapshot{id, "s", "r-" + id, "", "", "", 5, 5}));
  std::vector<std::string> ids;
  auto listed = snaps->ListSnapshotsBySession("s");
  for (const auto& s : *listed) ids.push_back(s.id);
  EXPECT_THAT(ids, ElementsAre("x", "y", "z"));
  EXPECT_EQ(snaps->GetSnapshotByChatRecordId("s", "r-y")->id, "y");
  ASSERT_TRUE(snaps->UpdateSnapshot(Snapshot{"y", "s", "r-y", "n", "d", "DONE", 5, 1}));
  auto y = snaps->GetSnapshot("y");
  EXPECT_EQ(y->status, "DONE");
  EXPECT_EQ(y->gmtModified, base::UnixMillis(fake->Now()));
  ASSERT_TRUE(snaps->DeleteSnapshot("y"));
  EXPECT_TRUE(snaps->GetSnapshot("y").error().Is(sqlite::ErrNoRows));
}

TEST_F(WorkspaceOrm, DeletingAReferenceByIdLeavesItsSiblings) {
  auto refs = ChatWorkingSpaceFileReferenceTemplate();
  ASSERT_TRUE(refs->InsertWorkingSpaceFileReference({"r1", "item", "snap", "/a.go", "NEW"}));
  ASSERT_TRUE(refs->InsertWorkingSpaceFileReference({"r2", "item", "snap", "/a.go", "INHERIT"}));
  ASSERT_TRUE(refs->InsertWorkingSpaceFileReference({"r3", "item", "snap2", "/b.go", "NEW"}));
  ASSERT_TRUE(refs->DeleteWorkingSpaceFileReferenceById("r1"));
  auto left = refs->ListWorkingSpaceFileReferencesByFileId("snap", "/a.go");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).id, "r2");
  ASSERT_TRUE(refs->DeleteWorkingSpaceFileReferenceBySnapshotId("snap"));
  EXPECT_THAT(*refs->ListWorkingSpaceFileReferencesBySnapshotId("snap"), IsEmpty());
  EXPECT_EQ(refs->ListWorkingSpaceFileReferencesBySnapshotId("snap2")->size(), 1u);
}

}  // namespace
}  // namespace kemor::storage::database
